// How a TOP reply's text becomes a message record.
#include "pop3/EmailMessage.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below. Rows are brace-initialised by position, and `from`, `subject` and
// `body` share a type, so swapping two of them still compiles and only shows up as a failed
// comparison.
struct Case {
    const char* name;
    QByteArray text;
    // The header block byte for byte: folds and inner line ends stay as received, but the line end
    // that closes the last header is dropped.
    QByteArray source;
    QString from;
    // The unfolded value: line breaks go, a tab becomes a space and other blanks stay, so
    // "one\r\n\ttwo\r\n  three" gives "one two  three".
    QString subject;
    QString body;
};

} // namespace

// Runs `fromText` on whole messages and compares the four fields that come out. CR LF, LF alone
// and CR alone must all work as line ends, and a missing header gives an empty string.
TEST(EmailMessage, FieldsFromTextTable)
{
    // The last two rows fix how undeclared header bytes are read: C3 A9 is valid UTF-8 and gives
    // one é, while a lone E9 is not and is read as Latin-1, also é.
    const Case cases[] = {
        {"crlf", "From: A <a@x>\r\nSubject: Hi\r\n\r\nline 1\r\nline 2\r\n",
         "From: A <a@x>\r\nSubject: Hi", "A <a@x>", "Hi", "line 1\r\nline 2\r\n"},
        {"lf only", "From: a@x\nSubject: Hi\n\nbody\n", "From: a@x\nSubject: Hi", "a@x", "Hi", "body\n"},
        {"cr only", "From: a@x\rSubject: Hi\r\rbody\r", "From: a@x\rSubject: Hi", "a@x", "Hi", "body\r"},
        {"folded subject, leading blanks removed, names in any case",
         "FROM:    \"Jan\" <j@x>\r\nsubject:   one\r\n\ttwo\r\n  three\r\n\r\n",
         "FROM:    \"Jan\" <j@x>\r\nsubject:   one\r\n\ttwo\r\n  three", "\"Jan\" <j@x>", "one two  three", ""},
        {"first of two From headers", "From: first@x\r\nFrom: second@x\r\n\r\nb",
         "From: first@x\r\nFrom: second@x", "first@x", "", "b"},
        {"no blank line: all header block, no body", "From: a@x\r\nSubject: s\r\n",
         "From: a@x\r\nSubject: s", "a@x", "s", ""},
        {"no headers at all", "\r\nbody only\r\n", "", "", "", "body only\r\n"},
        {"encoded words stay encoded", "Subject: =?UTF-8?Q?Caf=C3=A9?=\r\n\r\n",
         "Subject: =?UTF-8?Q?Caf=C3=A9?=", "", "=?UTF-8?Q?Caf=C3=A9?=", ""},
        {"body not transfer-decoded", "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=C3=A9\r\n",
         "Content-Transfer-Encoding: quoted-printable", "", "", "Caf=C3=A9\r\n"},
        {"html only: no plain text", "Content-Type: text/html\r\n\r\n<p>hi</p>\r\n",
         "Content-Type: text/html", "", "", ""},
        {"raw UTF-8 in a header", "Subject: Caf\xc3\xa9\r\n\r\n", "Subject: Caf\xc3\xa9", "",
         QString::fromUtf8("Caf\xc3\xa9"), ""},
        {"raw Latin-1 in a header", "Subject: Caf\xe9\r\n\r\n", "Subject: Caf\xe9", "",
         QString::fromLatin1("Caf\xe9"), ""},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The checks are EXPECT, not ASSERT, so one bad row
        // does not hide the others.
        SCOPED_TRACE(c.name);
        const EmailMessage m = EmailMessage::fromText(c.text);
        EXPECT_EQ(m.Headers.Source, c.source);
        EXPECT_EQ(m.FromAddress, c.from);
        EXPECT_EQ(m.Subject, c.subject);
        EXPECT_EQ(m.BodyPlainText, c.body);
    }
}

// The plain text is searched for through nested multiparts, and what surrounds it (preamble,
// delimiters, HTML parts) must not leak into the body.
TEST(EmailMessage, MultipartGivesFirstPlainTextPartEvenNestedOrCutShort)
{
    // The HTML part comes before the plain one, so taking simply the first inner part would fail
    // here.
    const QByteArray alternative =
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "preamble\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
        "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain line 1\r\nplain line 2\r\n"
        "--inner--\r\n"
        "--outer--\r\n";
    // No CR LF at the end: in MIME the line break before a delimiter belongs to the delimiter. The
    // cut text below has no closing delimiter, so its last CR LF stays.
    EXPECT_EQ(EmailMessage::fromText(alternative).BodyPlainText, "plain line 1\r\nplain line 2");

    // 20 lines may end inside the part: the part runs to the end of the text.
    const QByteArray cut = "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                           "--b\r\n\r\nno part headers means plain\r\nmore\r\n";
    EXPECT_EQ(EmailMessage::fromText(cut).BodyPlainText, "no part headers means plain\r\nmore\r\n");

    // With HTML as the only part the body is empty; the markup is not used as a substitute.
    const QByteArray noPlain = "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n";
    EXPECT_EQ(EmailMessage::fromText(noPlain).BodyPlainText, "");
}

TEST(EmailMessage, HeaderBlockIgnoresTheBody)
{
    // The seen key depends on the header block alone, so the same headers with another body
    // (or fewer body lines) give the same block.
    const QByteArray head = "From: a@x\r\nSubject: s\r\nMessage-ID: <1@x>";
    EXPECT_EQ(EmailMessage::fromText(head + "\r\n\r\nbody one\r\n").Headers.Source, head);
    EXPECT_EQ(EmailMessage::fromText(head + "\r\n\r\n").Headers.Source, head);
    // Without an empty line the whole text is header, and its final line end is still dropped, so
    // the block equals the two above.
    EXPECT_EQ(EmailMessage::fromText(head + "\r\n").Headers.Source, head);
}

TEST(EmailMessage, EightBitBodyIsReadInTheCharsetItsContentTypeNames)
{
    struct BodyCase {
        const char* name;
        // Complete header lines, each with its CR LF, or nothing; the loop adds only the empty
        // line after them.
        QByteArray headers;
        QByteArray body;
        QString expected;
    };
    // Six letters, twelve bytes in UTF-8 but six in KOI8-R (F0 D2 C9 D7 C5 D4), so a wrong charset
    // cannot pass unnoticed.
    const QString privet = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");   // Привет
    // Some bytes are picked to tell charsets apart: 80 is the euro sign in windows-1252 but a
    // control character in Latin-1, and E9 is é in Latin-1 but a Cyrillic letter in KOI8-R, which
    // shows that the name with a slash was not used.
    const BodyCase cases[] = {
        {"koi8-r, no transfer encoding", "Content-Type: text/plain; charset=koi8-r\r\n", "\xf0\xd2\xc9\xd7\xc5\xd4\r\n",
         privet + "\r\n"},
        {"koi8-r, 8bit, charset quoted and in capitals",
         "Content-Type: text/plain; charset=\"KOI8-R\"\r\nContent-Transfer-Encoding: 8bit\r\n",
         "\xf0\xd2\xc9\xd7\xc5\xd4", privet},
        // Bytes that happen to be valid UTF-8 are still Latin-1 when the message says so.
        {"iso-8859-1 that looks like UTF-8", "Content-Type: text/plain; charset=iso-8859-1\r\n",
         "\xc3\xa9t\xc3\xa9", QString::fromUtf8("\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9")},
        {"iso-8859-1", "Content-Type: text/plain; charset=iso-8859-1\r\n", "caf\xe9", QString::fromLatin1("caf\xe9")},
        {"windows-1252", "Content-Type: text/plain; charset=windows-1252\r\n", "\x80 5", QString::fromUtf8("\xe2\x82\xac 5")},
        {"the plain part of a multipart message, in its own charset",
         "Content-Type: multipart/alternative; boundary=b\r\n",
         "--b\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "\xf0\xd2\xc9\xd7\xc5\xd4\r\n--b--\r\n",
         privet},
        // Quoted-printable and Base64 bodies are shown as sent.
        {"quoted-printable stays as sent",
         "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "=F0=D2=C9=D7=C5=D4", "=F0=D2=C9=D7=C5=D4"},
        {"base64 stays as sent", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64\r\n",
         "8NLJ18XU", "8NLJ18XU"},
        // Declared US-ASCII or UTF-8, or nothing declared: UTF-8 when valid, else Latin-1.
        {"us-ascii holding UTF-8", "Content-Type: text/plain; charset=us-ascii\r\n", "caf\xc3\xa9",
         QString::fromUtf8("caf\xc3\xa9")},
        {"utf-8 that is not valid", "Content-Type: text/plain; charset=utf-8\r\n", "caf\xe9", QString::fromLatin1("caf\xe9")},
        {"no charset", "", "caf\xe9", QString::fromLatin1("caf\xe9")},
        {"a charset nobody knows", "Content-Type: text/plain; charset=x-nothing-42\r\n", "caf\xc3\xa9",
         QString::fromUtf8("caf\xc3\xa9")},
        {"a charset name with a slash is not handed on", "Content-Type: text/plain; charset=\"koi8-r//x\"\r\n",
         "caf\xe9", QString::fromLatin1("caf\xe9")},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed headers end in CR LF, so the "\r\n" after `c.headers` makes the empty line
        // even when that field is empty. The block expected below leaves off the last two bytes,
        // the final header's line end.
        const QByteArray text = "From: a@x\r\nSubject: s\r\n" + c.headers + "\r\n" + c.body;
        EXPECT_EQ(EmailMessage::fromText(text).BodyPlainText, c.expected);
        // The header block, and so the seen key, does not depend on the body's charset.
        EXPECT_EQ(EmailMessage::fromText(text).Headers.Source, ("From: a@x\r\nSubject: s\r\n" + c.headers).chopped(2));
    }
}

// Calls the decoder directly. A known charset is applied strictly, so a bad byte under "utf-8"
// becomes U+FFFD, whereas `fromText` above reads an invalid body declared utf-8 as Latin-1. The
// literal "a\xff" "b" is split because b is a hex digit and would otherwise join the escape.
TEST(EmailMessage, BytesToTextInACharset)
{
    // Mixed case on purpose: charset names match whatever their case.
    EXPECT_EQ(EmailMessage::bytesToText("\xf0\xd2\xc9\xd7\xc5\xd4", "KoI8-r"),
              QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));
    EXPECT_EQ(EmailMessage::bytesToText("caf\xe9", "ISO-8859-1"), QString::fromLatin1("caf\xe9"));
    // Invalid in a known charset: the replacement character.
    EXPECT_EQ(EmailMessage::bytesToText("a\xff" "b", "utf-8"), QString::fromUtf8("a\xef\xbf\xbd" "b"));
    // Unknown or empty names: UTF-8 when valid, else Latin-1.
    EXPECT_EQ(EmailMessage::bytesToText("\xc3\xa9", "no-such-set"), QString::fromUtf8("\xc3\xa9"));
    // A lone E9 opens a longer UTF-8 sequence that never comes, so the fallback to Latin-1
    // applies.
    EXPECT_EQ(EmailMessage::bytesToText("\xe9", ""), QString::fromLatin1("\xe9"));
}
