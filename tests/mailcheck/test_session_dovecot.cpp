// Account sockets against the test environment's Dovecot, each with a mailbox of its own.
#include "PopSocketTestKit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace mailtest;
using pop3test::DovecotMailbox;
using pop3test::makeMessage;

namespace {

const QString kAccount = QStringLiteral("me@example.org");

class DovecotSession : public ::testing::Test {
protected:
    DovecotSession() : app(log), sock(log) {}
    void SetUp() override
    {
        REQUIRE_DOVECOT();
        POP3SecureSocket::clearTrustedCas();
        POP3SecureSocket::addTrustedCaFile(testenv::caFile());
        rb::outside().randomInRange = [](int low, int) { return low; };
        box = DovecotMailbox::create();
        ASSERT_FALSE(box.user().isEmpty());
        Account a;
        a.Email = kAccount;
        a.MailServer = "127.0.0.1";
        a.Port = testenv::pop3sPort();
        a.SSL = true;
        a.Gebruikersnaam = box.user();
        a.Wachtwoord = box.password();
        a.Interval = 5;
        a.Geluid = 1;
        sock.Configure(a);
    }
    void TearDown() override { rb::resetOutside(); }

    void deliverNumbered(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            box.deliver(makeMessage("m" + QByteArray::number(i) + "@example.org", "subject " + QByteArray::number(i),
                                    "marker-" + QByteArray::number(i) + "\r\n"));
    }

    Log log;
    RecordingHost app;
    TestPopSocket sock;
    DovecotMailbox box;
};

} // namespace

TEST_F(DovecotSession, FirstSessionLearnsThenNewMailIsAnnouncedDecoded)
{
    deliverNumbered(1, 3);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, "3 berichten op server.")}));
    EXPECT_EQ(log.of("top").size(), 3);

    log.entries.clear();
    box.deliver(makeMessage("\"=?ISO-8859-1?Q?J=F6rg?= Bakker\" <jorg@example.org>",
                            "=?UTF-8?B?R3LDvMOfZQ==?= uit Delft",
                            "\r\n\r\nHallo,\r\n\r\n\r\nTot ziens\r\n"));   // two empty lines become one
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({
        "menu|count 4", "top|4",
        newMail(kAccount, QString::fromUtf8("J\xc3\xb6rg Bakker"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e uit Delft"),
                "Hallo,\r\n\r\nTot ziens\r\n"),
        "sound|1|", "top|3", "menu|submenu 2"}));
}

TEST_F(DovecotSession, SingleMessageAndUnchangedCount)
{
    deliverNumbered(1, 1);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, "1 bericht op server.")}));
    log.entries.clear();
    const qint64 sentBefore = sock.BytesSent();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({"menu|count 1", "menu|submenu 0"}));
    // USER, PASS and STAT only.
    EXPECT_EQ(sock.BytesSent() - sentBefore,
              QByteArray("USER " + box.user().toUtf8() + "\r\nPASS " + box.password().toUtf8() + "\r\nSTAT\r\n").size());
}

TEST_F(DovecotSession, DroppedCountReadsOneAndAReplacedMessageWithTheSameCountIsNotRead)
{
    deliverNumbered(1, 7);
    ASSERT_TRUE(check(sock));
    ASSERT_FALSE(sock.FirstTime());
    // 7 to 6: one TOP of the newest (seen) and nothing announced.
    ASSERT_EQ(box.remove("marker-2\r\n"), 1);
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({"menu|count 6", "top|6", "menu|submenu 1"}));
    // One deleted and one new: the count stays 6 and nothing is read.
    ASSERT_EQ(box.remove("marker-4\r\n"), 1);
    deliverNumbered(8, 8);
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({"menu|count 6", "menu|submenu 0"}));
}

TEST_F(DovecotSession, PlainPortEmptyMailbox)
{
    // (Wrong passwords are tried against the scripted server only: Dovecot slows down every
    // later login from the same address after a failed one, which would hold up parallel tests.)
    sock.CNFSSL = false;
    sock.CNFPort = testenv::pop3Port();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({"menu|count 0", countNote(kAccount, "0 berichten op server."), "menu|submenu 0"}));
    EXPECT_FALSE(sock.FirstTime());
}

TEST_F(DovecotSession, LongWalksFetchAheadOverPlainAndTls)
{
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Log rowLog;
        RecordingHost rowHost(rowLog);
        TestPopSocket s(rowLog);
        s.CNFEmail = kAccount;
        s.CNFMailServer = "127.0.0.1";
        s.CNFSSL = tls;
        s.CNFPort = tls ? testenv::pop3sPort() : testenv::pop3Port();
        DovecotMailbox own = DovecotMailbox::create();
        ASSERT_FALSE(own.user().isEmpty());
        s.CNFUsername = own.user();
        s.CNFPassword = own.password();
        for (int i = 1; i <= 25; ++i)
            own.deliver(makeMessage("m" + QByteArray::number(i) + "@example.org", "subject " + QByteArray::number(i),
                                    "body\r\n"));
        // Dovecot lists PIPELINING: the learning walk fetches ahead.
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"), QStringList({countNote(kAccount, "25 berichten op server.")}));
        EXPECT_EQ(rowLog.of("top").size(), 25);
        EXPECT_EQ(s.MsgList().size(), 25);

        // Ten new messages: announced once each, newest first; the walk ends at the newest known.
        for (int i = 26; i <= 35; ++i)
            own.deliver(makeMessage("n" + QByteArray::number(i) + "@example.org", "new " + QByteArray::number(i),
                                    "body\r\n"));
        rowLog.entries.clear();
        ASSERT_TRUE(check(s));
        QStringList expected;
        for (int i = 35; i >= 26; --i)
            expected << newMail(kAccount, "n" + QString::number(i) + "@example.org", "new " + QString::number(i), "body\r\n");
        EXPECT_EQ(rowLog.of("notify"), expected);
        EXPECT_EQ(rowLog.of("top").size(), 11);
        EXPECT_EQ(s.MessageTotal(), 35);
    }
}

// A message whose one body line is 8 MB is more than "TOP n 20" can bring: it is announced with
// what could be read, the rest of its reply is dropped, the walk goes on to the older new
// message, and later checks fetch nothing.
TEST_F(DovecotSession, AnEightMegabyteLineSilencesNothing)
{
    deliverNumbered(1, 3);
    ASSERT_TRUE(check(sock));
    box.deliver(makeMessage("a@example.org", "A", "marker-A\r\n"));
    box.deliver(makeMessage("big@example.org", "big", QByteArray(8000000, 'x') + "\r\n"));
    box.deliver(makeMessage("c@example.org", "C", "marker-C\r\n"));
    log.entries.clear();
    ASSERT_TRUE(check(sock, true, 60000));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "c@example.org", "C", "marker-C\r\n"),
                                             newMail(kAccount, "big@example.org", "big", ""),
                                             newMail(kAccount, "a@example.org", "A", "marker-A\r\n")}));
    EXPECT_EQ(log.of("top"), QStringList({"top|6", "top|5", "top|4", "top|3"}));
    EXPECT_EQ(sock.MessageTotal(), 6);
    for (int i = 0; i < 2; ++i) {
        log.entries.clear();
        ASSERT_TRUE(check(sock));
        EXPECT_EQ(log.entries, QStringList({"menu|count 6", "menu|submenu 0"})) << "no TOP";
    }
}
