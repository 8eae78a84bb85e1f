// The POP3 client against the test environment's Dovecot, plain and TLS.
#include "Pop3TestKit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace pop3test;

namespace {

struct Result {
    QStringList log;
    QList<std::shared_ptr<EmailMessage>> messages;
};

// One session: login, STAT, TOP of the newest message, close.
Result session(const QString& user, const QString& password, bool secure)
{
    RecordingClient c;
    c.setAddress(QStringLiteral("127.0.0.1"));
    c.setPort(secure ? testenv::pop3sPort() : testenv::pop3Port());
    c.setSecure(secure);
    c.setConnectionType(1);
    c.username = user;
    c.password = password;
    c.onLogin = [&] { c.CountMessages(); };
    c.onCount = [&](int n) {
        if (n > 0)
            c.RetrieveLines(n, 20);
        else
            c.Disconnect();
    };
    c.onTop = [&](int, auto) { c.Disconnect(); };
    c.onError = [&](int) { c.Disconnect(); };
    c.Connect();
    waitUntil([&] { return !c.IsConnected(); }, 15000);
    return {c.log, c.messages};
}

class Pop3Dovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DOVECOT();
        POP3SecureSocket::clearTrustedCas();
        POP3SecureSocket::addTrustedCaFile(testenv::caFile());
        box = DovecotMailbox::create();
        ASSERT_FALSE(box.user().isEmpty());
    }
    DovecotMailbox box;
};

} // namespace

TEST_F(Pop3Dovecot, PlainAndTlsGiveTheSameMessageAndAStableHeaderBlock)
{
    box.deliver(makeMessage("\"Older\" <old@example.org>", "older", "old body\r\n"));
    const QByteArray body = "line one\r\n..dot line\r\n" + QByteArray("\r\n").repeated(3);
    QByteArray many;
    for (int i = 1; i <= 30; ++i)
        many += "body line " + QByteArray::number(i) + "\r\n";
    box.deliver(makeMessage("\"Jan Jansen\" <jan@example.org>", "=?UTF-8?Q?Caf=C3=A9?= test",
                            many, "X-Folded: one\r\n two\r\n"));
    QList<QByteArray> sources;
    for (bool secure : {false, true, false}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        const Result r = session(box.user(), box.password(), secure);
        EXPECT_EQ(r.log, QStringList({"established", "login", "count 2", "top 2", "disconnected"}));
        ASSERT_EQ(r.messages.size(), 1);
        const EmailMessage& m = *r.messages[0];
        EXPECT_EQ(m.FromAddress, "\"Jan Jansen\" <jan@example.org>");
        EXPECT_EQ(m.Subject, "=?UTF-8?Q?Caf=C3=A9?= test");
        EXPECT_TRUE(m.BodyPlainText.startsWith("body line 1\r\n"));
        EXPECT_TRUE(m.BodyPlainText.endsWith("body line 20\r\n")) << m.BodyPlainText.toStdString();
        EXPECT_TRUE(m.Headers.Source.contains("X-Folded: one\r\n two"));
        EXPECT_FALSE(m.Headers.Source.endsWith("\r\n"));
        sources << m.Headers.Source;
    }
    EXPECT_EQ(sources[0], sources[1]);
    EXPECT_EQ(sources[1], sources[2]);
}

TEST_F(Pop3Dovecot, EmptyMailboxCountsZero)
{
    // (Wrong passwords are tried against the scripted server only: Dovecot slows down every
    // later login from the same address after a failed one, which would hold up parallel tests.)
    const Result empty = session(box.user(), box.password(), true);
    EXPECT_EQ(empty.log, QStringList({"established", "login", "count 0", "disconnected"}));
}

TEST_F(Pop3Dovecot, CertificateFromAnUnknownAuthorityIsRefused)
{
    // The system's trust store alone, and with an unrelated CA added.
    for (bool addOther : {false, true}) {
        SCOPED_TRACE(addOther);
        POP3SecureSocket::clearTrustedCas();
        if (addOther) {
            ASSERT_TRUE(POP3SecureSocket::addTrustedCaFile(testenv::var("TEST_OTHER_CA").value_or(QString())));
        }
        const Result r = session(box.user(), box.password(), true);
        EXPECT_EQ(r.log, QStringList({"error 103 0"}));
    }
}
