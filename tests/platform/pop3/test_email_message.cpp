// How a TOP reply's text becomes a message record.
#include "pop3/EmailMessage.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QByteArray text;
    QByteArray source;
    QString from;
    QString subject;
    QString body;
};

} // namespace

TEST(EmailMessage, FieldsFromTextTable)
{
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
        SCOPED_TRACE(c.name);
        const EmailMessage m = EmailMessage::fromText(c.text);
        EXPECT_EQ(m.Headers.Source, c.source);
        EXPECT_EQ(m.FromAddress, c.from);
        EXPECT_EQ(m.Subject, c.subject);
        EXPECT_EQ(m.BodyPlainText, c.body);
    }
}

TEST(EmailMessage, MultipartGivesFirstPlainTextPartEvenNestedOrCutShort)
{
    const QByteArray alternative =
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "preamble\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
        "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain line 1\r\nplain line 2\r\n"
        "--inner--\r\n"
        "--outer--\r\n";
    EXPECT_EQ(EmailMessage::fromText(alternative).BodyPlainText, "plain line 1\r\nplain line 2");

    // 20 lines may end inside the part: the part runs to the end of the text.
    const QByteArray cut = "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                           "--b\r\n\r\nno part headers means plain\r\nmore\r\n";
    EXPECT_EQ(EmailMessage::fromText(cut).BodyPlainText, "no part headers means plain\r\nmore\r\n");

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
    EXPECT_EQ(EmailMessage::fromText(head + "\r\n").Headers.Source, head);
}
