/*
 * Pins down the text and number helpers by exact results: positions and fields count from 1,
 * searches ignore case, lengths past the end are cut, and a text that holds no number reads as 0.
 * The tests feed literals to free functions and share no state, so they can run in any order. The
 * last test covers the printer that makes texts readable when one of the other checks fails.
 */
#include "core/Strings.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace rb;

TEST(Strings, InStrIsOneBasedIgnoresCaseAndGivesZeroWhenAbsent)
{
    // The expected position counts from the beginning of source, wherever the search starts: "abc"
    // in "abcabc" from 2 gives 4, not 3.
    struct Case { const char* source; const char* find; qsizetype start; qsizetype expected; };
    const Case cases[] = {
        {"abc", "a", 1, 1},
        {"abc", "c", 1, 3},
        {"abc", "d", 1, 0},
        {"Jan <JAN@example.org>", "jan@example.org", 1, 6},
        {"abcabc", "abc", 2, 4},
        {"abcabc", "abc", 5, 0},
        {"abc", "", 1, 0},            // an empty text never occurs
        {"", "a", 1, 0},
        {"abc", "abcd", 1, 0},
        {"abc", "a", 0, 1},           // a start below 1 counts as 1
        {"abc", "a", 9, 0},
        {"pieter (3)", "pieter", 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InStr(c.start, QString::fromUtf8(c.source), QString::fromUtf8(c.find)), c.expected)
            << c.source << " / " << c.find << " from " << c.start;
    // Positions count QString characters, not UTF-8 bytes: "één" takes 3 and the space is 4, so
    // the match is at 5; in bytes it would be 7.
    EXPECT_EQ(InStr(QStringLiteral("één twee"), QStringLiteral("TWEE")), 5);
}

TEST(Strings, TrimLeftMidRightAndFields)
{
    EXPECT_EQ(Trim(QStringLiteral(" \t pop.example.org \r\n")), QStringLiteral("pop.example.org"));
    // QString treats a null and an empty text as equal, so the checks against QString() accept
    // either.
    EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
    EXPECT_EQ(LTrim(QStringLiteral("  a b  ")), QStringLiteral("a b  "));
    EXPECT_EQ(RTrim(QStringLiteral("  a b  ")), QStringLiteral("  a b"));

    EXPECT_EQ(Left(QStringLiteral("abcdef"), 2), QStringLiteral("ab"));
    EXPECT_EQ(Left(QStringLiteral("ab"), 9), QStringLiteral("ab"));
    EXPECT_EQ(Left(QStringLiteral("ab"), -1), QString());
    EXPECT_EQ(Right(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
    EXPECT_EQ(Right(QStringLiteral("ab"), 0), QString());
    EXPECT_EQ(Mid(QStringLiteral("abcdef"), 3), QStringLiteral("cdef"));
    EXPECT_EQ(Mid(QStringLiteral("abcdef"), 3, 2), QStringLiteral("cd"));
    EXPECT_EQ(Mid(QStringLiteral("abcdef"), 6, 5), QStringLiteral("f"));
    EXPECT_EQ(Mid(QStringLiteral("abcdef"), 7), QString());
    // A position of 0 counts as 1 and does not eat into the length; otherwise only "a" would be
    // left.
    EXPECT_EQ(Mid(QStringLiteral("abcdef"), 0, 2), QStringLiteral("ab"));
    EXPECT_EQ(Len(QStringLiteral("één")), 3);

    EXPECT_EQ(NthField(QStringLiteral("12:34:56"), QStringLiteral(":"), 2), QStringLiteral("34"));
    EXPECT_EQ(NthField(QStringLiteral("12:34"), QStringLiteral(":"), 3), QString());
    // An empty field between two separators and a field past the end both give an empty text; only
    // CountFields tells them apart.
    EXPECT_EQ(NthField(QStringLiteral("a::b"), QStringLiteral(":"), 2), QString());
    EXPECT_EQ(CountFields(QStringLiteral("a::b"), QStringLiteral(":")), 3);
    EXPECT_EQ(CountFields(QString(), QStringLiteral(":")), 1);
}

TEST(Strings, ReplaceIgnoresCaseAndEmptyFindChangesNothing)
{
    EXPECT_EQ(ReplaceAll(QStringLiteral("a<b>c<d>"), QStringLiteral("<"), QStringLiteral("&lt;")),
              QStringLiteral("a&lt;b>c&lt;d>"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("[Year] [YEAR]"), QStringLiteral("[year]"), QStringLiteral("2026")),
              QStringLiteral("2026 2026"));
    // Replace stops after the first match, where ReplaceAll goes on to the end.
    EXPECT_EQ(Replace(QStringLiteral("[Year] [Year]"), QStringLiteral("[Year]"), QStringLiteral("2026")),
              QStringLiteral("2026 [Year]"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(Replace(QStringLiteral("abc"), QStringLiteral("z"), QStringLiteral("x")), QStringLiteral("abc"));
}

TEST(Strings, NumbersReadAndWrittenBack)
{
    // The longest leading part that forms a number counts: "1e" gives 1 because the exponent has
    // no digits, and "1,5" stops at the comma.
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        {"110", 110}, {"  995", 995}, {"-12", -12}, {"+7", 7}, {"1.5", 1.5}, {".5", 0.5},
        {"1e3", 1000}, {"2.5E-1", 0.25}, {"12abc", 12}, {"1e", 1}, {"abc", 0}, {"", 0},
        {"-", 0}, {".", 0}, {"3.", 3}, {"1,5", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CDbl(QString::fromUtf8(c.text)), c.expected) << c.text;

    // Compared exactly, not nearly: Str must write enough digits to get the same double back.
    for (double v : {0.0, 1.5, -2.25, 42.0, 0.1, 1e20, 123456789.123, -1e-7})
        EXPECT_EQ(CDbl(Str(v)), v) << Str(v).toStdString();
    EXPECT_EQ(Str(1.5), QStringLiteral("1.5"));
    EXPECT_EQ(Str(42.0), QStringLiteral("42"));
    EXPECT_EQ(Str(qint64(-7)), QStringLiteral("-7"));

    EXPECT_EQ(Format(110, QStringLiteral("-#")), QStringLiteral("110"));
    EXPECT_EQ(Format(-3, QStringLiteral("-#")), QStringLiteral("-3"));
    EXPECT_EQ(Format(0, QStringLiteral("-#")), QStringLiteral("0"));
    // Halves round away from zero; rounding to even would give 2 here.
    EXPECT_EQ(Format(2.5, QStringLiteral("-#")), QStringLiteral("3"));
    EXPECT_EQ(Format(-2.5, QStringLiteral("-#")), QStringLiteral("-3"));
    // Rounds to zero, and the minus sign must go with it.
    EXPECT_EQ(Format(-0.4, QStringLiteral("-#")), QStringLiteral("0"));
    EXPECT_EQ(Format(1234567, QStringLiteral("-#")), QStringLiteral("1234567"));

    EXPECT_EQ(ToInt32(12.9), 12);
    EXPECT_EQ(ToInt32(-12.9), -12);
    // Values out of range stop at the nearest limit and NaN gives 0; a plain C++ cast of these is
    // undefined.
    EXPECT_EQ(ToInt32(1e12), std::numeric_limits<qint32>::max());
    EXPECT_EQ(ToInt32(-1e12), std::numeric_limits<qint32>::min());
    EXPECT_EQ(ToInt32(std::nan("")), 0);

    EXPECT_EQ(Chr(9), QStringLiteral("\t"));
    EXPECT_EQ(Chr(0x20AC), QString::fromUtf8("€"));
}

// Every test program shows a text in a failure as the text, quoted (the printer of the test
// support, which no source here includes itself), not as the bytes of the object.
TEST(Strings, AFailureShowsATextAsText)
{
    EXPECT_EQ(::testing::PrintToString(QStringLiteral("Email")), "\"Email\"");
    EXPECT_EQ(::testing::PrintToString(QByteArray("+OK")), "\"+OK\"");
    const QStringList list = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(::testing::PrintToString(list), "{ \"a\", \"b\" }");
}
