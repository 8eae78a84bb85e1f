// Decoding of encoded header words and the display-name step.
#include "mailcheck/HeaderDecoding.h"
#include "pop3/EmailMessage.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Checks how encoded header words become readable text and how a display name is picked from a
// sender. DecodeEmailHeader is held against tables of fixed answers, then against a
// regular-expression decoder on thousands of short random strings, so that a difference in where a
// word begins or ends shows up in odd inputs too. Megabyte-long inputs then put a bound on its
// running time. GetName has a table of its own, whose last row takes its input from the decoder.
struct Case {
    const char* what;
    QString input;
    QString expected;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Case; without it a failing row is listed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Reads the literal as UTF-8, so a row can also spell a character in bytes: \xEF\xBF\xBD is
// U+FFFD, the replacement character.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

class DecodeEmailHeaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeEmailHeaderTable, Decodes)
{
    const Case& c = GetParam();
    EXPECT_EQ(DecodeEmailHeader(c.input), c.expected) << c.what << "\ninput: " << c.input.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    WordsAndBlanks, DecodeEmailHeaderTable,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"no encoded word at all", "Hello ?Q? world ?= =", "Hello ?Q? world ?= ="},
        Case{"no closing ?=", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
        Case{"encoding letter other than Q or B", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        Case{"empty charset name", "=?" "?Q?abc?=", "=?" "?Q?abc?="},
        Case{"empty encoded text", "=?utf-8?Q?" "?=", "=?utf-8?Q?" "?="},
        Case{"Q word", "=?utf-8?Q?caf=C3=A9?=", u("café")},
        Case{"Q word with lower-case hex", "=?utf-8?Q?caf=c3=a9?=", u("café")},
        Case{"B word", "=?UTF-8?B?SGVsbG8gV29ybGQ=?=", "Hello World"},
        Case{"lower-case q and b", "=?utf-8?q?a?= =?utf-8?b?w6k=?=", u("aé")},
        Case{"underscore is a blank, =5F an underscore", "=?utf-8?Q?a_b=5Fc?=", "a b_c"},
        Case{"= not followed by two hex digits stays", "=?utf-8?Q?a=G1=4?=", "a=G1=4"},
        Case{"two words, one blank between", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        Case{"two words, two blanks between", "=?utf-8?Q?a?=  =?utf-8?Q?b?=", "a b"},
        Case{"two words, other text between", "=?utf-8?Q?a?= and =?utf-8?Q?b?=", "a andb"},
        Case{"two words written together", "=?utf-8?Q?a?==?utf-8?Q?b?=", "ab"},
        Case{"plain prefix loses its blank", "Re: =?utf-8?Q?caf=C3=A9?=", u("Re:café")},
        Case{"text after the last word kept with its blank", "=?utf-8?Q?a?= tail ", "a tail "},
        Case{"a tab before a word is not removed (and shown as a blank)", "a\t=?utf-8?Q?b?=", "a b"},
        Case{"only one blank removed", "a   =?utf-8?Q?b?=", "a  b"},
        Case{"stray =? swallows text up to the real word", "pre =?x =?iso-8859-1?Q?caf=E9?= post",
             u("precafé post")},
        Case{"question mark and equals inside the encoded text", "=?utf-8?Q?" "?=?=", "?="},
        Case{"charset name may hold =?", "=?=?Q?a?=", "a"}));

// An unknown charset falls back to UTF-8 when the bytes are valid and to Latin-1 when not, which
// is why E9 gives é in several rows. With //IGNORE passed on to iconv the bad byte would vanish
// instead. The literal before "b" is split because a hex escape would take the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Charsets, DecodeEmailHeaderTable,
    ::testing::Values(
        Case{"ISO-8859-1", "=?ISO-8859-1?Q?caf=E9?=", u("café")},
        Case{"windows-1252 through iconv", "=?windows-1252?B?gHVybyBjYWbp?=", u("€uro café")},
        Case{"KOI8-R", "=?koi8-r?B?8NLJ18XU?=", u("Привет")},
        Case{"ISO-2022-JP, stateful", "=?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?=", u("日本語のテスト")},
        Case{"Shift_JIS", "=?Shift_JIS?B?k/qWe4zqgsyDZYNYg2c=?=", u("日本語のテスト")},
        Case{"EUC-JP", "=?euc-jp?B?xvzL3LjspM6lxqW5pcg=?=", u("日本語のテスト")},
        Case{"GB2312", "=?gb2312?B?1tDOxA==?=", u("中文")},
        Case{"Big5", "=?big5?B?pKSk5Q==?=", u("中文")},
        Case{"EUC-KR", "=?EUC-KR?B?x9Gxub7u?=", u("한국어")},
        Case{"UTF-16BE", "=?utf-16be?B?ZeVnLIqeMG4wxjC5MMg=?=", u("日本語のテスト")},
        Case{"charset name ignores letter case", "=?uTf-8?Q?=E2=82=AC?=", u("€")},
        Case{"unknown charset, ASCII bytes", "=?x-unknown?Q?hello?=", "hello"},
        Case{"unknown charset, valid UTF-8 bytes", "=?x-unknown?Q?caf=C3=A9?=", u("café")},
        Case{"unknown charset, not UTF-8: Latin-1", "=?x-unknown?Q?caf=E9?=", u("café")},
        Case{"'locale' is no internet charset", "=?locale?Q?caf=E9?=", u("café")},
        Case{"charset name with options is not passed on", "=?utf-8//IGNORE?Q?caf=E9?=", u("café")},
        Case{"invalid byte in UTF-8", "=?utf-8?Q?a=FFb?=", u("a\xEF\xBF\xBD" "b")},
        Case{"invalid byte in US-ASCII", "=?us-ascii?Q?a=E9b?=", u("a\xEF\xBF\xBD" "b")},
        Case{"truncated multi-byte sequence", "=?shift_jis?Q?a=93?=", u("a\xEF\xBF\xBD")}));

// Each control character turns into one blank, also when it comes out of an encoded word: =0D=0A
// gives two blanks. The zero-width joiner (E2 80 8D) is a format character and must survive, or
// the emoji would fall apart into two.
INSTANTIATE_TEST_SUITE_P(
    ControlCharacters, DecodeEmailHeaderTable,
    ::testing::Values(
        Case{"CR LF in a decoded word cannot add a line", "=?utf-8?Q?Hi=0D=0AVan: bank?=", "Hi  Van: bank"},
        Case{"NUL from a B word", "=?utf-8?B?YQBi?=", "a b"},
        Case{"tab in plain text", "a\tb", "a b"},
        Case{"line and paragraph separators", "=?utf-8?Q?a=E2=80=A8b=E2=80=A9c=C2=85d?=", "a b c d"},
        Case{"format characters stay (emoji sequence)", "=?utf-8?Q?=F0=9F=91=A9=E2=80=8D=F0=9F=92=BB?=",
             u("👩‍💻")}));

// The decoding must find exactly the matches a backtracking engine finds with the lazy pattern;
// compare against one on many small random values made of the pattern's own characters.
namespace {

// Only the search for words and the joining of the pieces are written independently here; bytes,
// charsets and control characters go through the program's own helpers, so the comparison is about
// where words are found.
QString referenceDecode(const QString& text)
{
    if (!text.contains(QLatin1String("=?")))
        return headerdecoding::BlankControlCharacters(text);
    // Inverted greediness makes each .* and .+ take as little as it can, so a word ends at the
    // first ?= that leaves it some text. Dots also match line breaks, and the letter may be q or
    // b.
    static const QRegularExpression pattern(
        QStringLiteral("(.*)=\\?(.+)\\?(Q|B)\\?(.+)\\?="),
        QRegularExpression::InvertedGreedinessOption | QRegularExpression::CaseInsensitiveOption
            | QRegularExpression::DotMatchesEverythingOption);
    QString result;
    qsizetype position = 0;
    while (true) {
        // The search resumes behind the previous word. A match takes at least nine characters, as
        // in =?x?Q?y?=, so the position moves on and the loop ends.
        const auto match = pattern.match(text, position);
        if (!match.hasMatch())
            break;
        result += match.captured(1);
        const QByteArray bytes = headerdecoding::DecodeWordBytes(match.captured(3).at(0), match.captured(4));
        // Looks at the whole result, not just at the plain text added last: a blank that ends one
        // decoded word is also dropped when the next word follows at once.
        if (result.endsWith(u' '))
            result.chop(1);
        result += EmailMessage::bytesToText(bytes, match.captured(2));
        position = match.capturedEnd(0);
    }
    result += text.mid(position);
    // Blanking comes last. Done earlier, a tab before a word would already be a blank and be
    // chopped, and "a\t=?utf-8?Q?b?=" would give "ab" instead of "a b".
    return headerdecoding::BlankControlCharacters(result);
}

} // namespace

TEST(DecodeEmailHeader, FindsTheSameMatchesAsTheLazyPattern)
{
    static const char alphabet[] = "=?QqBbx_ ";
    // A fixed seed gives the same strings in each run, so a failure can be repeated.
    QRandomGenerator random(20261217);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        // The upper bound is exclusive: 1 to 27 characters, room for three of the shortest words
        // of nine characters.
        const int length = random.bounded(1, 28);
        // The size less one leaves out the terminating zero of the alphabet.
        for (int k = 0; k < length; ++k)
            text += QChar::fromLatin1(alphabet[random.bounded(int(sizeof alphabet - 1))]);
        ASSERT_EQ(DecodeEmailHeader(text), referenceDecode(text)) << "input: " << text.toStdString();
    }
}

TEST(DecodeEmailHeader, HostileFragmentsTakeLinearTime)
{
    const qsizetype megabyte = 1 << 20;
    // Adds whole pieces until the length is reached, so the text never ends inside a piece; the
    // reserve covers the overshoot.
    auto repeat = [&](const QString& piece) {
        QString text;
        text.reserve(megabyte + piece.size());
        while (text.size() < megabyte)
            text += piece;
        return text;
    };
    struct Hostile {
        const char* what;
        QString text;
        bool unchanged; // no complete encoded word anywhere
    };
    // Small changes decide whether a word can close. Joined =?a?Q? pieces form ?= at each seam,
    // while the extra a in =?a?Q?a keeps ? and = apart, so nothing is decoded.
    const Hostile inputs[] = {
        {"=? only", repeat("=?"), true},
        {"?Q? only", repeat("?Q?"), true},
        {"?= only", repeat("?="), true},
        {"=?a?Q? pieces: each \"?=?\" closes a word", repeat("=?a?Q?"), false},
        {"=?a?Q? pieces, no end", repeat("=?a?Q?a"), true},
        {"=?x?Q? then one ?= at the very end", repeat("=?x?Q?") + "?=", false},
        {"openings and ends, no letter", repeat("=?ab?=?x?="), true},
        {"a million tiny words", repeat("=?x?Q?y?="), false},
        {"tiny words in a known charset", repeat("=?utf-8?B?w6k=?= "), false},
        {"mixed fragments", repeat("=?=?" "?Q?b?B=?Q?=?"), false},
    };
    for (const auto& input : inputs) {
        QElapsedTimer timer;
        timer.start();
        const QString decoded = DecodeEmailHeader(input.text);
        const qint64 ms = timer.elapsed();
        // A backtracking engine needs hours here; a linear scan a fraction of a second.
        EXPECT_LT(ms, 3000) << input.what;
        // Without a complete word the input must come back untouched; otherwise only the length is
        // checked, as the exact text is the business of the tests above.
        if (input.unchanged)
            EXPECT_EQ(decoded, input.text) << input.what;
        else
            EXPECT_LE(decoded.size(), input.text.size()) << input.what;
    }
}

struct NameCase {
    const char* what;
    QString input;
    QString expected;
};
// Stands in the global namespace because NameCase does; the lookup by argument type depends on
// that.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class GetNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(GetNameTable, PicksTheDisplayName)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(GetName(c.input), c.expected) << c.what;
}

// Blanks are treated differently by shape: a bare address is trimmed, but those before an opening
// < stay in front of the address. Double quotes are kept as part of the name.
INSTANTIATE_TEST_SUITE_P(
    Addresses, GetNameTable,
    ::testing::Values(
        NameCase{"name, blank, address in brackets", "Jan Jansen <jan@example.nl>", "Jan Jansen"},
        NameCase{"address in brackets only", "<jan@example.nl>", "jan@example.nl"},
        NameCase{"bare address, trimmed", "  jan@example.nl\t", "jan@example.nl"},
        NameCase{"address in brackets followed by a name", "<jan@example.nl> Jan", "Jan"},
        NameCase{"name between two closing brackets", "<a@b> Jan > rest", "Jan"},
        NameCase{"blanks, then an address in brackets", "   <jan@example.nl>", "   jan@example.nl"},
        NameCase{"opened by < and never closed", "<jan@example.nl", "jan@example.nl"},
        NameCase{"empty", "", ""},
        NameCase{"name in double quotes given directly", "\"Jan Jansen\" <jan@example.nl>", "\"Jan Jansen\""},
        NameCase{"name found after decoding", DecodeEmailHeader("=?utf-8?Q?Ren=C3=A9?= <r@x.fr>"), u("René")}));
