// One account socket's sessions against a scripted POP3 server: learning, announcing, alert
// rules, errors and cut sessions.
#include "PopSocketTestKit.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace mailtest;
using pop3test::makeMessage;
using pop3test::ScriptedServer;

namespace {

const QString kAccount = QStringLiteral("me@example.org");

// A server hook that drops the connection the first time this command line comes, and lets the
// server answer it as usual from then on.
std::function<bool(QTcpSocket*, const QByteArray&)> dropOnceAt(const QByteArray& command)
{
    return [command, dropped = false](QTcpSocket* client, const QByteArray& line) mutable {
        if (dropped || line != command)
            return false;
        dropped = true;
        client->disconnectFromHost();
        return true;
    };
}

class Session : public ::testing::Test {
protected:
    Session() : app(log), sock(log)
    {
        connectTo(sock, server, kAccount, 3000);
        sock.CNFGeluid = 2;
        rb::outside().randomInRange = [](int low, int) { return low; };
    }
    void TearDown() override { rb::resetOutside(); }

    QList<QByteArray> numbered(int n, const QByteArray& tag = "m")
    {
        QList<QByteArray> out;
        for (int i = 1; i <= n; ++i)
            out << makeMessage(tag + QByteArray::number(i) + "@example.org", "subject " + QByteArray::number(i),
                               "body " + QByteArray::number(i) + "\r\n");
        return out;
    }
    // Commands since the last call.
    QList<QByteArray> newCommands()
    {
        const QList<QByteArray> out = server.commands.mid(seen);
        seen = server.commands.size();
        return out;
    }
    // Small limits, and a server that ignores TOP's line count: a message with the body this
    // returns is too long for the reply cap, so the rest of its reply needs a new connection.
    // beforeLine sees each command line first.
    QByteArray serveWholeMessagesPastSmallLimits(std::function<void(const QByteArray&)> beforeLine = {})
    {
        const POP3SecureSocket::Limits l = setSmallLimits(sock);
        server.hook = [this, beforeLine](QTcpSocket* client, const QByteArray& line) {
            if (beforeLine)
                beforeLine(line);
            if (!line.startsWith("TOP "))
                return false;
            const int n = line.split(' ').value(1).toInt();
            client->write(ScriptedServer::topReply(server.messages.value(n - 1), 100000));
            return true;
        };
        QByteArray body;
        while (body.size() < 2 * l.maxReplyBytes)
            body += "a line of a long body\r\n";
        return body;
    }
    // Limits small enough that a reply of some hundred kilobytes passes the reply cap.
    static POP3SecureSocket::Limits setSmallLimits(PopSocket& s)
    {
        POP3SecureSocket::Limits l;
        l.replyTimeoutMs = 3000;
        l.idleTimeoutMs = 3000;
        l.maxLineBytes = 1024;
        l.maxHeaderBytes = 4096;
        l.maxReplyBytes = 64 * 1024;
        s.setLimits(l);
        return l;
    }
    // The subjects of the new-mail notices whose subject starts with `start`, in order.
    QStringList announcedSubjects(const QString& start) const
    {
        QStringList out;
        for (const QString& entry : log.of("notify"))
            if (entry.contains("\nOnd: " + start))
                out << entry.section("\nOnd: ", 1).section('\n', 0, 0);
        return out;
    }
    // Learns the server's messages in a first session.
    void learn()
    {
        ASSERT_TRUE(check(sock));
        ASSERT_FALSE(sock.FirstTime());
        log.entries.clear();
        newCommands();
    }

    // Five new messages (n1 to n5), the fourth with one body line past the small limits' reply
    // cap, so that the rest of its reply needs a new connection.
    QList<QByteArray> fiveWithALongFourth()
    {
        QByteArray longLine(128 * 1024, 'x');
        longLine += "\r\n";
        QList<QByteArray> fresh = numbered(5, "n");
        fresh[3] = makeMessage("n4@example.org", "subject 4", longLine);
        return fresh;
    }
    // A server hook: the first "TOP 34 20" is answered as usual, then another client changes the
    // mailbox (`change`) while the reply is read; `changed` tells that it happened.
    std::function<bool(QTcpSocket*, const QByteArray&)> changeWhileReading34(bool& changed, std::function<void()> change)
    {
        return [this, &changed, change](QTcpSocket* client, const QByteArray& line) {
            if (changed || line != "TOP 34 20")
                return false;
            client->write(ScriptedServer::topReply(server.messages[33], 20));
            change();
            changed = true;
            return true;
        };
    }
    // An account of its own, on the same server, with a reply time limit of 300 ms.
    struct QuickAccount {
        Log log;
        RecordingHost host{log};
        TestPopSocket sock{log};
    };
    // The account learns `messages` messages of a server that answers as usual.
    bool learnQuickly(QuickAccount& a, int messages)
    {
        connectTo(a.sock, server, kAccount, 300);
        server.messages = numbered(messages);
        server.commands.clear();
        server.hook = nullptr;
        const bool done = check(a.sock);
        a.log.entries.clear();
        return done;
    }

    Log log;
    ScriptedServer server;
    RecordingHost app;
    TestPopSocket sock;
    qsizetype seen = 0;
};

} // namespace

TEST_F(Session, FirstSessionLearnsEverythingAndPostsTheCount)
{
    struct Row { int messages; QString text; QStringList tops; };
    const Row rows[] = {
        {0, "0 berichten op server.", {}},
        {1, "1 bericht op server.", {"top|1"}},
        {5, "5 berichten op server.", {"top|5", "top|4", "top|3", "top|2", "top|1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messages);
        Log rowLog;
        RecordingHost rowApp(rowLog);
        TestPopSocket s(rowLog);
        pointAt(s, server);
        s.CNFEmail = kAccount;
        server.messages = numbered(row.messages);
        ASSERT_TRUE(check(s));
        QStringList expected = {QStringLiteral("menu|count %1").arg(row.messages)};
        expected += row.tops;
        expected << countNote(kAccount, row.text) << QStringLiteral("menu|submenu %1").arg(row.messages);
        EXPECT_EQ(rowLog.entries, expected);
        EXPECT_FALSE(s.FirstTime());
        EXPECT_EQ(s.MessageTotal(), row.messages);
        EXPECT_EQ(s.MsgList().size(), row.messages);
    }
}

TEST_F(Session, NewMailIsAnnouncedWithItsAlertRulesInOrder)
{
    server.messages = numbered(2);
    learn();
    app.Alerts = {
        Alert{"jan@example.org", 3, ""},            // the address
        Alert{"", 5, ""},                           // empty: matches nothing
        Alert{"Jan Jansen", 6, ""},                 // the name, but written as an encoded word
        Alert{"EXAMPLE.ORG", 14, "/sounds/own.wav"} // the domain, in other letters
    };
    server.messages << makeMessage("\"=?UTF-8?Q?Jan_Jansen?=\" <jan@example.org>",
                                   "Re: =?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?w6k=?=",
                                   "\r\n\r\n\r\nline one\r\n\r\nline two\r\n");
    sock.CNFSticky = true;
    sock.CNFSoundFile = "/sounds/account.wav";
    sock.CheckMail(false);
    EXPECT_FALSE(sock.IsConnected()) << "not due yet";
    ASSERT_TRUE(check(sock));
    const QString sender = "Jan Jansen";
    const QString subject = QString::fromUtf8("Re:caf\xc3\xa9\xc3\xa9");
    const QString alertText = "Van: " + sender + "\nOnd: " + subject;
    EXPECT_EQ(log.entries, QStringList({
        "menu|count 3",
        "top|3",
        newMail(kAccount, sender, subject, "line one\r\nline two\r\n", true),
        "sound|2|/sounds/account.wav",
        QStringList({"notify", "Alerts", kAccount, alertText, "sticky"}).join('|'),
        "sound|3|",
        QStringList({"notify", "Alerts", kAccount, alertText, "sticky"}).join('|'),
        "sound|14|/sounds/own.wav",
        "top|2",
        "menu|submenu 2",
    }));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 3 20", "TOP 2 20"}));
    EXPECT_EQ(sock.Msgs().size(), 2);
    EXPECT_EQ(sock.Msgs()[0]->BodyPlainText, "line one\r\nline two");
}

TEST_F(Session, UnchangedCountReadsNothingAndADroppedCountReadsOne)
{
    server.messages = numbered(7);
    learn();
    // Same count, even with a message replaced: STAT only.
    server.messages[3] = makeMessage("new@example.org", "replaced", "x\r\n");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    EXPECT_EQ(log.entries, QStringList({"menu|count 7", "menu|submenu 0"}));
    // 7 to 6: one TOP of the newest, seen: nothing announced.
    log.entries.clear();
    server.messages.removeFirst();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 6 20"}));
    EXPECT_EQ(log.entries, QStringList({"menu|count 6", "top|6", "menu|submenu 1"}));
    EXPECT_EQ(sock.MessageTotal(), 6);
}

TEST_F(Session, WrongPasswordOnTheFirstSessionPostsNoFalseCount)
{
    server.messages = numbered(3);
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (!line.startsWith("PASS") || line == "PASS " + server.pass.toUtf8())
            return false;
        client->write("-ERR [AUTH] Authentication failed.\r\n");
        client->disconnectFromHost();
        return true;
    };
    server.pass = "right";
    sock.CNFPassword = "wrong";
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({errorNote("Onjuist Wachtwoord.", kAccount, "127.0.0.1"), "menu|submenu 0"}));
    EXPECT_TRUE(sock.FirstTime());
    EXPECT_EQ(sock.MessageTotal(), 0);

    // The server accepts the login again: this session learns, the next one announces.
    log.entries.clear();
    server.pass = "wrong";
    ASSERT_TRUE(check(sock));
    EXPECT_TRUE(log.entries.contains(countNote(kAccount, "3 berichten op server.")));
    EXPECT_TRUE(log.of("notify").size() == 1);
    log.entries.clear();
    server.messages << makeMessage("late@example.org", "late", "hello\r\n");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "late@example.org", "late", "hello\r\n")}));
}

TEST_F(Session, LearningWalkCutByADropIsWalkedAgain)
{
    server.messages = numbered(5);
    bool drop = true;
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (!drop || line != "TOP 3 20")
            return false;
        client->disconnectFromHost();
        return true;
    };
    ASSERT_TRUE(check(sock));
    EXPECT_TRUE(sock.FirstTime());
    EXPECT_EQ(sock.MessageTotal(), 0);
    EXPECT_TRUE(log.of("notify").isEmpty());
    EXPECT_TRUE(sock.disconnectedRaised);

    // The same count again: walked once more and learned.
    drop = false;
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, "5 berichten op server.")}));
    EXPECT_EQ(log.of("top").size(), 5);
    EXPECT_FALSE(sock.FirstTime());

    log.entries.clear();
    server.messages << makeMessage("six@example.org", "six", "6\r\n");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "six@example.org", "six", "6\r\n")}));
}

TEST_F(Session, NegativeTopStopsTheWalkUntilTheServerCloses)
{
    server.messages = numbered(2);
    learn();
    server.messages << numbered(2, "n");
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (line != "TOP 3 20")
            return false;
        client->write("-ERR no such message\r\n");
        return true;
    };
    sock.CheckMail(true);
    ASSERT_TRUE(pop3test::waitUntil([&] { return log.of("notify").size() == 2; }));
    EXPECT_TRUE(sock.IsConnected()) << "the connection stays open after a negative reply";
    EXPECT_EQ(log.of("notify")[1], errorNote("Kopregels Opvragen Mislukt.", kAccount, "127.0.0.1"));
    server.dropAll();
    ASSERT_TRUE(pop3test::waitUntil([&] { return !sock.IsConnected(); }));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 4 20", "TOP 3 20"}));
    EXPECT_EQ(log.entries.last(), "menu|submenu 1");
    EXPECT_FALSE(sock.FirstTime());
    EXPECT_EQ(sock.MessageTotal(), 4);
}

TEST_F(Session, WalkCutMidwayIsFinishedAtTheNextCheckWithoutRepeats)
{
    server.messages = numbered(6);
    learn();
    server.messages << numbered(3, "n");   // 7, 8, 9 are new
    server.hook = dropOnceAt("TOP 7 20");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "n3@example.org", "subject 3", "body 3\r\n"),
                                             newMail(kAccount, "n2@example.org", "subject 2", "body 2\r\n")}));
    EXPECT_EQ(log.entries.last(), "menu|submenu 2");
    EXPECT_EQ(sock.MessageTotal(), 6) << "the new count is kept only once the walk is done";

    // The same count: the walk goes on past 9 and 8 without announcing them again, announces 7
    // and ends at 6, known from before.
    log.entries.clear();
    newCommands();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 9 20", "TOP 8 20",
                                                "TOP 7 20", "TOP 6 20"}));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "n1@example.org", "subject 1", "body 1\r\n")}));
    EXPECT_EQ(sock.MessageTotal(), 9);

    // Done: the next check is a steady one, and a new message is announced alone.
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    server.messages << numbered(1, "late");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "late1@example.org", "subject 1", "body 1\r\n")}));
    EXPECT_EQ(log.of("top"), QStringList({"top|10", "top|9"}));
}

// The memory of a cut walk lasts until a walk completes, whatever the counts in between: an
// unchanged count walks on past what the cut walk announced, down to the messages below the cut.
TEST_F(Session, NothingBelowACutWalkIsLostWhenTheCountComesBack)
{
    server.messages = numbered(30);
    learn();
    server.messages << numbered(12, "n");
    int tops = 0;
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (!line.startsWith("TOP") || ++tops <= 5)
            return false;
        client->disconnectFromHost();   // the walk is closed after 5 TOPs
        return true;
    };
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify").size(), 5);
    server.hook = nullptr;

    // 12 old messages go: the count is back at 30. Then one more comes.
    server.messages.remove(0, 12);
    ASSERT_TRUE(check(sock));
    server.messages << numbered(1, "late");
    ASSERT_TRUE(check(sock));

    QStringList expected;
    for (int i = 12; i >= 1; --i) {
        const QByteArray n = QByteArray::number(i);
        expected << newMail(kAccount, "n" + n + "@example.org", "subject " + n, "body " + n + "\r\n");
    }
    expected << newMail(kAccount, "late1@example.org", "subject 1", "body 1\r\n");
    EXPECT_EQ(log.of("notify"), expected);
    EXPECT_EQ(sock.MessageTotal(), 31);

    // All done: the next check is a steady one.
    log.entries.clear();
    newCommands();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
}

// A server that ignores TOP's line count: every new message breaks the reply's limit, is read as
// far as 20 body lines and announced, the rest of its reply dropped; the walk goes on and
// completes, so later checks send no TOP.
TEST_F(Session, MessagesPastTheirLimitsAreAnnouncedOnceAndNotFetchedAgain)
{
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (!line.startsWith("TOP "))
            return false;
        const int n = line.split(' ').value(1).toInt();
        client->write(ScriptedServer::topReply(server.messages.value(n - 1), 100000));
        return true;
    };
    server.messages = numbered(3);
    learn();
    QByteArray body, shown;
    for (int i = 1; i <= 30; ++i) {
        body += "line " + QByteArray::number(i) + "\r\n";
        if (i <= 20)
            shown += "line " + QByteArray::number(i) + "\r\n";
    }
    for (const char* who : {"a", "b", "c"})
        server.messages << makeMessage(QByteArray(who) + "@example.org", QByteArray("from ") + who, body);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "c@example.org", "from c", shown),
                                             newMail(kAccount, "b@example.org", "from b", shown),
                                             newMail(kAccount, "a@example.org", "from a", shown)}));
    EXPECT_EQ(server.connections, 2) << "one connection per check";
    newCommands();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(check(sock));
        EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    }
}

// More new messages than a session may open connections for, each so long that the rest of
// its reply needs a new connection (a server that ignores TOP's line count): the first check
// reaches the bound and is cut; the next one reads the messages it reached again without
// counting their connections, and announces the rest. Before, every check was cut at the same
// message, with the same connections, and the oldest new messages were never announced.
TEST_F(Session, AWalkCutByTheBoundOnNewConnectionsGetsPastItAtTheNextCheck)
{
    const QByteArray body = serveWholeMessagesPastSmallLimits();
    server.messages = numbered(3);
    learn();
    const int fresh = POP3SecureSocket::kMaxReopens + 4;
    for (int i = 1; i <= fresh; ++i)
        server.messages << makeMessage("big" + QByteArray::number(i) + "@example.org", "big " + QByteArray::number(i),
                                       body);
    auto announced = [&] { return announcedSubjects(QStringLiteral("big ")); };

    // The first check opens its bound of new connections: one message more is read, then the
    // session ends with the fault.
    ASSERT_TRUE(check(sock, true, 30000));
    QStringList expected;
    for (int i = fresh; i > fresh - POP3SecureSocket::kMaxReopens - 1; --i)
        expected << QStringLiteral("big %1").arg(i);
    EXPECT_EQ(announced(), expected);
    EXPECT_EQ(sock.MessageTotal(), 3);

    // The next check gets past them and announces the rest; the walk is complete.
    log.entries.clear();
    ASSERT_TRUE(check(sock, true, 30000));
    expected.clear();
    for (int i = fresh - POP3SecureSocket::kMaxReopens - 1; i >= 1; --i)
        expected << QStringLiteral("big %1").arg(i);
    EXPECT_EQ(announced(), expected);
    EXPECT_EQ(sock.MessageTotal(), 3 + fresh);

    // That walk needed new connections: the next check looks at the top once, then a steady one.
    newCommands();
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 15 20"}));
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    EXPECT_TRUE(log.of("notify").isEmpty());
}

// Another client deletes an old message while the session opens a new connection for the rest
// of a long reply: the numbers no longer name the messages the walk asked for. The walk must not
// take the message that moved into a number for the one it asked, so the message below is still
// announced (here at the next check).
TEST_F(Session, AMailboxChangedBeforeANewConnectionCutsTheWalkInsteadOfLosingMail)
{
    int logins = 0;
    const QByteArray body = serveWholeMessagesPastSmallLimits([&](const QByteArray& line) {
        if (line.startsWith("PASS ") && ++logins == 3)
            server.messages.removeFirst();   // deleted elsewhere before the new connection logs in
    });
    server.messages = numbered(5);
    learn();
    server.messages << makeMessage("a@example.org", "new A", "short\r\n")
                    << makeMessage("b@example.org", "new B", body)
                    << makeMessage("c@example.org", "new C", "short\r\n");

    ASSERT_TRUE(check(sock, true, 30000));
    ASSERT_EQ(logins, 3) << "no new connection was opened";
    ASSERT_TRUE(check(sock, true, 30000));
    EXPECT_EQ(announcedSubjects(QStringLiteral("new ")), QStringList({"new C", "new B", "new A"}));
    // Then the walk is complete (over a new connection: the next check looks at the top once)
    // and a steady check reads nothing.
    newCommands();
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 7 20"}));
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    EXPECT_TRUE(log.of("notify").isEmpty());
}

// One of six new messages has a reply that begins and then stops coming. The walk passes it
// over when the reply time limit passes and reaches every message below it in the same check;
// the server's fault is told once. A message whose header came whole is announced with the lines
// that came; one whose reply stopped inside its header is counted. Either is remembered: no later
// check asks for it again. Before, every check stopped at it and the messages below were lost.
TEST_F(Session, ATopReplyThatStopsComingIsPassedOverAndTheMessagesBelowAreReached)
{
    struct Row { const char* name; bool headerWhole; };
    for (const Row row : {Row{"stops after the header and a body line", true}, Row{"stops inside the header", false}}) {
        SCOPED_TRACE(row.name);
        QuickAccount account;
        Log& rowLog = account.log;
        TestPopSocket& s = account.sock;
        ASSERT_TRUE(learnQuickly(account, 10));

        server.messages << numbered(6, "n");   // 11 to 16; 13 stops
        QTcpSocket* stopped = nullptr;
        server.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (client == stopped)
                return true;   // says nothing more
            if (line != "TOP 13 20")
                return false;
            const QByteArray reply = ScriptedServer::topReply(server.messages[12], 20);
            // Everything but the final "." line, or the reply up to the middle of its header.
            client->write(row.headerWhole ? reply.chopped(3) : reply.left(reply.indexOf("Subject: ") + 5));
            stopped = client;
            return true;
        };
        const int connections = server.connections;
        ASSERT_TRUE(check(s));
        EXPECT_EQ(server.connections - connections, 2) << "one new connection";
        QStringList expected;
        for (int i : {6, 5, 4, 3, 2, 1}) {
            const QString n = QString::number(i);
            if (i == 3)
                expected << errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1");
            if (i != 3 || row.headerWhole)
                expected << newMail(kAccount, "n" + n + "@example.org", "subject " + n, "body " + n + "\r\n");
        }
        if (!row.headerWhole)
            expected << QStringList({"notify", kAccount, kAccount, "1 nieuw bericht meer.", "plain"}).join('|');
        EXPECT_EQ(rowLog.of("notify"), expected);
        EXPECT_EQ(s.MessageTotal(), 16) << "the walk completed";

        // Later checks: one that looks at the top once (the walk needed a new connection), a
        // steady one, then one with a new message; message 13 is not asked again.
        rowLog.entries.clear();
        qsizetype before = server.commands.size();
        ASSERT_TRUE(check(s));
        EXPECT_EQ(server.commands.mid(before), QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 16 20"}));
        before = server.commands.size();
        ASSERT_TRUE(check(s));
        EXPECT_EQ(server.commands.mid(before), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
        rowLog.entries.clear();
        server.messages << numbered(1, "late");
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("top"), QStringList({"top|17", "top|16"}));
        EXPECT_EQ(rowLog.of("notify"), QStringList({newMail(kAccount, "late1@example.org", "subject 1", "body 1\r\n")}));
        EXPECT_EQ(server.commands.count("TOP 13 20"), 1);
        server.hook = nullptr;
    }
}

// A server whose every TOP reply stops after the header: each late reply needs a new connection,
// and they count toward the session's bound also for messages an earlier check announced, so
// no check waits out more than kMaxReopens + 1 reply time limits. The fault is told once.
TEST_F(Session, RepliesThatAllStopComingHoldACheckForABoundedTime)
{
    POP3SecureSocket::Limits l;
    l.replyTimeoutMs = 200;
    l.idleTimeoutMs = 200;
    sock.setLimits(l);
    server.messages = numbered(3);
    learn();
    server.messages << numbered(12, "n");
    QSet<QTcpSocket*> stopped;
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (stopped.contains(client))
            return true;
        if (!line.startsWith("TOP "))
            return false;
        const int n = line.split(' ').value(1).toInt();
        client->write(ScriptedServer::topReply(server.messages.value(n - 1), 20).chopped(3));
        stopped.insert(client);
        return true;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int connections = server.connections;
        ASSERT_TRUE(check(sock, true, 15000));
        EXPECT_EQ(server.connections - connections, POP3SecureSocket::kMaxReopens + 1);
        EXPECT_EQ(log.of("top").size(), POP3SecureSocket::kMaxReopens + 1);
        EXPECT_EQ(log.of("notify").filter("Server antwoordt niet op tijd.").size(), round == 1 ? 1 : 0);
        EXPECT_EQ(sock.MessageTotal(), 3);
        log.entries.clear();
    }
}

// Another client deletes two old messages and delivers two new ones while the session opens a
// new connection for the rest of a long reply: the count stays 35, and every number names a
// message two places further up. The walk meets the messages it announced itself at their new
// numbers and goes on past them to the new ones below; the next check looks at the top, where
// the two delivered meanwhile stand. A second account beside it, on a server whose mailbox
// nobody touches, is announced as usual. Before, the walk stopped at the first message it had
// announced itself, and 31, 32 and 33 were never announced.
TEST_F(Session, AMailboxRenumberedWithTheSameCountLosesNothing)
{
    const QString kControl = QStringLiteral("control@example.org");
    ScriptedServer controlServer;
    Log controlLog;
    TestPopSocket control(controlLog);
    connectTo(control, controlServer, kControl, 3000);
    for (PopSocket* s : {static_cast<PopSocket*>(&sock), static_cast<PopSocket*>(&control)})
        setSmallLimits(*s);
    const QList<QByteArray> fresh = fiveWithALongFourth();   // 31 to 35; 34 is long
    server.messages = numbered(30);
    controlServer.messages = numbered(30);
    ASSERT_TRUE(check(control));
    learn();
    controlLog.entries.clear();
    server.messages << fresh;
    controlServer.messages << fresh;
    bool renumbered = false;
    server.hook = changeWhileReading34(renumbered, [this] {
        // Two old ones deleted, two new ones delivered.
        server.messages.remove(0, 2);
        server.messages << numbered(2, "later");
    });

    sock.CheckMail(true);
    control.CheckMail(true);
    ASSERT_TRUE(pop3test::waitUntil([&] { return !sock.IsConnected() && !control.IsConnected(); }, 30000));
    ASSERT_TRUE(renumbered);
    auto announced = [&](const QString& account) {
        QStringList out;
        for (const QString& entry : log.of("notify"))
            if (entry.startsWith("notify|" + account + "|"))
                out << entry.section("\nOnd: ", 1).section('\n', 0, 0).section('|', 0, 0);
        return out;
    };
    const QStringList five({"subject 5", "subject 4", "subject 3", "subject 2", "subject 1"});
    EXPECT_EQ(announced(kAccount), five);
    EXPECT_EQ(announced(kControl), five);
    EXPECT_EQ(log.of("notify").size(), 10) << "no other notice";

    // The next check looks at the top again: the two delivered meanwhile.
    log.entries.clear();
    controlLog.entries.clear();
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(check(control));
    EXPECT_EQ(announced(kAccount), QStringList({"subject 2", "subject 1"}));
    EXPECT_EQ(log.of("top"), QStringList({"top|35", "top|34", "top|33"}));
    // (The control account's walk needed a new connection too: it looks at its top once.)
    EXPECT_EQ(controlLog.of("top"), QStringList({"top|35"}));
    EXPECT_EQ(log.of("notify").size(), 2);

    // Then both are steady.
    log.entries.clear();
    controlLog.entries.clear();
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(check(control));
    EXPECT_TRUE(log.of("top").isEmpty());
    EXPECT_TRUE(log.of("notify").isEmpty());
    EXPECT_TRUE(controlLog.of("top").isEmpty());
    EXPECT_EQ(sock.MessageTotal(), 35);
    EXPECT_EQ(control.MessageTotal(), 35);
}

// While a long reply needs a new connection, another client deletes a message at or above the
// point the walk has reached and delivers one, so the count stays the same. No number below that
// point changes: the walk goes on and completes without meeting a message twice, and the one
// delivered stands at the top, above what the walk read. The next check looks there; then the
// account is steady again. Before, the count said nothing had changed, and the message delivered
// was not announced until the count changed some day.
TEST_F(Session, AMailboxChangedAtItsTopWithTheSameCountIsLookedAtAgain)
{
    struct Row { const char* name; int deleted; };   // the index of the message deleted
    for (const Row row : {Row{"the message being read deleted", 33}, Row{"the newest deleted", 34}}) {
        SCOPED_TRACE(row.name);
        QuickAccount account;
        ASSERT_TRUE(learnQuickly(account, 30));
        setSmallLimits(account.sock);
        server.messages << fiveWithALongFourth();   // 31 to 35; 34 is long
        bool changed = false;
        server.hook = changeWhileReading34(changed, [this, row] {
            server.messages.removeAt(row.deleted);
            server.messages << numbered(1, "later");
        });
        ASSERT_TRUE(check(account.sock));
        ASSERT_TRUE(changed);
        EXPECT_EQ(account.log.of("notify").size(), 5);
        EXPECT_EQ(account.sock.MessageTotal(), 35);

        account.log.entries.clear();
        ASSERT_TRUE(check(account.sock));
        EXPECT_EQ(account.log.of("notify"),
                  QStringList({newMail(kAccount, "later1@example.org", "subject 1", "body 1\r\n")}));
        account.log.entries.clear();
        const qsizetype before = server.commands.size();
        ASSERT_TRUE(check(account.sock));
        EXPECT_EQ(server.commands.mid(before), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
        EXPECT_TRUE(account.log.of("notify").isEmpty());
    }
}

// Replies that stop inside the header say too little to tell one message from another: two that
// stop at the same place ("+OK" and nothing more, or after a first header line that a mailing
// list puts on all its mail) look alike. Each such message is counted, and none ends the walk as
// if it were a message known before: in one check two of them are two messages, and in a later
// check another one is not mistaken for the first, so the messages below it are still reached.
// Before, the second one in a check was passed over uncounted, and in a later check the walk
// ended at it as at a known message: it and every message below it were lost for good. A newest
// message that stops so at every try is counted once: the check after, which looks at the top
// again with the count unchanged, takes it for the same message, and then the account is steady.
TEST_F(Session, RepliesThatStopAlikeInsideTheHeaderAreEachCountedAndEndNoWalk)
{
    struct Row { const char* name; QByteArray sent; };
    for (const Row& row : {Row{"right after +OK", "+OK\r\n"},
                           Row{"after a shared first line", "+OK\r\nReturn-Path: <list@example.org>\r\n"}}) {
        SCOPED_TRACE(row.name);
        QuickAccount account;
        Log& rowLog = account.log;
        TestPopSocket& s = account.sock;
        ASSERT_TRUE(learnQuickly(account, 3));

        // Each TOP line in `stall` is answered so, once, and then nothing more on that connection;
        // one in `always` at every try.
        QSet<QByteArray> stall;
        QSet<QByteArray> always;
        QSet<QTcpSocket*> stopped;
        server.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (stopped.contains(client))
                return true;
            if (!stall.remove(line) && !always.contains(line))
                return false;
            client->write(row.sent);
            stopped.insert(client);
            return true;
        };
        // One check: four new messages (4 to 7), 6 and 4 stop.
        server.messages << numbered(4, "a");
        stall = {"TOP 6 20", "TOP 4 20"};
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"),
                  QStringList({newMail(kAccount, "a4@example.org", "subject 4", "body 4\r\n"),
                               errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1"),
                               newMail(kAccount, "a2@example.org", "subject 2", "body 2\r\n"),
                               QStringList({"notify", kAccount, kAccount, "2 nieuwe berichten meer.", "plain"}).join('|')}));
        EXPECT_EQ(s.MessageTotal(), 7);

        // A later check: three more (8 to 10), 9 stops as those did.
        rowLog.entries.clear();
        server.messages << numbered(3, "b");
        stall = {"TOP 9 20"};
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"),
                  QStringList({newMail(kAccount, "b3@example.org", "subject 3", "body 3\r\n"),
                               newMail(kAccount, "b1@example.org", "subject 1", "body 1\r\n"),
                               QStringList({"notify", kAccount, kAccount, "1 nieuw bericht meer.", "plain"}).join('|')}));
        EXPECT_EQ(s.MessageTotal(), 10);
        EXPECT_TRUE(stall.isEmpty());

        // The newest message stops so at every try: counted once, then steady.
        rowLog.entries.clear();
        server.messages << numbered(1, "c");
        always = {"TOP 11 20"};
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"),
                  QStringList({QStringList({"notify", kAccount, kAccount, "1 nieuw bericht meer.", "plain"}).join('|')}));
        rowLog.entries.clear();
        qsizetype before = server.commands.size();
        ASSERT_TRUE(check(s));
        EXPECT_TRUE(server.commands.mid(before).contains("TOP 11 20"));
        EXPECT_TRUE(rowLog.of("notify").isEmpty());
        before = server.commands.size();
        ASSERT_TRUE(check(s));
        EXPECT_EQ(server.commands.mid(before), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
        EXPECT_TRUE(rowLog.of("notify").isEmpty());
        EXPECT_EQ(s.MessageTotal(), 11);
        server.hook = nullptr;
    }
}

// A server that breaks the protocol is named once; again only after the account has worked.
TEST_F(Session, AProtocolFaultIsToldOnceUntilTheAccountWorksAgain)
{
    const QByteArray endless = "+OK " + QByteArray(1024 * 1024, 'g');
    const QString note = errorNote("Antwoord van server zonder regeleinde.", kAccount, "127.0.0.1");
    server.messages = numbered(2);
    server.greeting = endless;
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({note}));
    EXPECT_TRUE(sock.FirstTime());

    server.greeting = "+OK back\r\n";
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, "2 berichten op server.")}));

    server.greeting = endless;
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({note}));
}

// The seen keys are bounded: past the bound the earliest learned are forgotten, and every check
// still announces exactly its new messages and stops at the newest one known from before.
TEST_F(Session, SeenKeysStayBoundedAndTheNewestAreKept)
{
    sock.setKeyBound(8);
    server.messages = numbered(4);
    learn();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QByteArray tag = "r" + QByteArray::number(round) + "-";
        server.messages << numbered(3, tag);
        const int count = int(server.messages.size());
        ASSERT_TRUE(check(sock));
        QStringList announced;
        for (int i = 3; i >= 1; --i)
            announced << newMail(kAccount, tag + QByteArray::number(i) + "@example.org",
                                 "subject " + QString::number(i), "body " + QString::number(i) + "\r\n");
        EXPECT_EQ(log.of("notify"), announced);
        EXPECT_EQ(log.of("top"), QStringList({QStringLiteral("top|%1").arg(count), QStringLiteral("top|%1").arg(count - 1),
                                              QStringLiteral("top|%1").arg(count - 2), QStringLiteral("top|%1").arg(count - 3)}));
        EXPECT_EQ(sock.MsgList().size(), std::min(4 + 3 * round, 8));
        EXPECT_EQ(sock.MessageTotal(), count);
        log.entries.clear();
    }
    // Nothing new: a steady check.
    newCommands();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(newCommands(), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
    EXPECT_TRUE(log.of("notify").isEmpty());
}

// New mail deleted elsewhere after each check leaves the same old message on top: every walk
// stops there, so its key stays however many keys come and go after it.
TEST_F(Session, TheMessageWalksStopAtStaysKnownWhileNewerOnesComeAndGo)
{
    sock.setKeyBound(8);
    server.messages = numbered(4);
    learn();
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const QByteArray tag = "r" + QByteArray::number(round) + "-";
        server.messages << numbered(3, tag);
        ASSERT_TRUE(check(sock));
        EXPECT_EQ(log.of("top"), QStringList({"top|7", "top|6", "top|5", "top|4"}));
        EXPECT_EQ(log.of("notify").size(), 3);
        log.entries.clear();
        server.messages.resize(4);   // read and deleted on another device
        ASSERT_TRUE(check(sock));
        EXPECT_EQ(log.of("top"), QStringList({"top|4"}));
        EXPECT_TRUE(log.of("notify").isEmpty()) << "old messages announced again";
        EXPECT_LE(sock.MsgList().size(), 8);
        log.entries.clear();
    }
}

TEST_F(Session, OnlyAnnouncedMessagesKeepTheStartOfTheirBody)
{
    // Twenty long body lines: far more than a notification shows.
    QByteArray longBody;
    for (int i = 0; i < 20; ++i)
        longBody += QByteArray(8000, char('a' + i)) + "\r\n";
    auto longMessages = [&](int n, const QByteArray& tag) {
        QList<QByteArray> out;
        for (int i = 1; i <= n; ++i)
            out << makeMessage(tag + QByteArray::number(i) + "@example.org", "subject", longBody);
        return out;
    };
    server.messages = longMessages(3, "old");
    learn();
    // 4 to 7 are new; the first walk is cut at 5 after announcing 7 and 6.
    server.messages << longMessages(4, "new");
    server.hook = dropOnceAt("TOP 5 20");
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("top"), QStringList({"top|7", "top|6", "top|7", "top|6", "top|5", "top|4", "top|3"}));
    EXPECT_EQ(log.of("notify").size(), 4);
    // The records kept after the session (and by the submenu): the messages walked past and the
    // one that ended the walk keep no body; the announced ones only what was shown.
    ASSERT_EQ(sock.Msgs().size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const bool announced = i == 2 || i == 3;
        EXPECT_EQ(sock.Msgs()[i]->BodyPlainText.size(), announced ? PopSocket::kMaxBodyChars : 0);
    }
}

TEST_F(Session, LearningSkipsAMessageWhoseTopAlwaysFails)
{
    server.messages = numbered(5);
    server.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (line != "TOP 3 20")
            return false;
        client->write("-ERR cannot read message 3\r\n");
        return true;
    };
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("top"), QStringList({"top|5", "top|4", "top|2", "top|1"}));
    EXPECT_EQ(log.of("notify"), QStringList({errorNote("Kopregels Opvragen Mislukt.", kAccount, "127.0.0.1"),
                                             countNote(kAccount, "5 berichten op server.")}));
    EXPECT_FALSE(sock.FirstTime());
    log.entries.clear();
    server.messages << numbered(1, "new");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "new1@example.org", "subject 1", "body 1\r\n")}));
}

TEST_F(Session, ThreeLearningSessionsCutAtTheSamePlaceEndLearning)
{
    // (A reply over a limit no longer cuts a walk: that message is passed over.)
    enum Cut { Drop, Silent };
    struct Row { const char* name; Cut cut; QStringList firstNotes; };
    const Row rows[] = {{"dropped", Drop, {}},
                        {"no reply", Silent, {errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1")}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Log rowLog;
        RecordingHost rowHost(rowLog);
        TestPopSocket s(rowLog);
        connectTo(s, server, kAccount, 300);
        server.messages = numbered(5);
        server.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (line != "TOP 3 20")
                return false;
            if (row.cut == Drop)
                client->disconnectFromHost();
            return true;
        };
        for (int session = 1; session <= 3; ++session) {
            SCOPED_TRACE(session);
            rowLog.entries.clear();
            ASSERT_TRUE(check(s));
            EXPECT_EQ(rowLog.of("top"), QStringList({"top|5", "top|4"}));
            EXPECT_EQ(s.FirstTime(), session < 3);
            // The server's fault is said once, not at every check.
            EXPECT_EQ(rowLog.of("notify"), session == 1   ? row.firstNotes
                                           : session == 2 ? QStringList()
                                                          : QStringList({countNote(kAccount, "5 berichten op server.")}));
        }
        // Learning is over: a new message is announced, and the walk stops at the newest known one.
        rowLog.entries.clear();
        server.messages << numbered(1, "new");
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"), QStringList({newMail(kAccount, "new1@example.org", "subject 1", "body 1\r\n")}));
        EXPECT_EQ(rowLog.of("top"), QStringList({"top|6", "top|5"}));
        server.hook = nullptr;
    }
}

TEST_F(Session, AServerThatFailsAtCommandsSentAheadIsWalkedOneCommandAtATime)
{
    enum Fault { DropsTheConnection, AnswersOnlyTheFirst, NeverAnswersCapa, CapaPastItsLimit };
    struct Row { const char* name; Fault fault; };
    const Row rows[] = {{"lists PIPELINING, drops the connection", DropsTheConnection},
                        {"lists PIPELINING, answers only the first command of a read", AnswersOnlyTheFirst},
                        {"never answers CAPA", NeverAnswersCapa},
                        {"answers CAPA with a list past its limit", CapaPastItsLimit}};
    QByteArray hugeCapa = "+OK\r\n";
    while (hugeCapa.size() < 3 * POP3SecureSocket::kMaxLineBytes)
        hugeCapa += "X-CAPABILITY-" + QByteArray::number(hugeCapa.size()) + "\r\n";
    hugeCapa += "PIPELINING\r\n.\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Log rowLog;
        RecordingHost rowHost(rowLog);
        TestPopSocket s(rowLog);
        connectTo(s, server, kAccount, 300);
        server.messages = numbered(12);
        server.capabilities = {"TOP", "PIPELINING"};
        server.commands.clear();
        server.commandsPerRead.clear();
        server.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (row.fault == NeverAnswersCapa)
                return line == "CAPA";
            if (row.fault == CapaPastItsLimit) {
                if (line != "CAPA")
                    return false;
                client->write(hugeCapa);
                return true;
            }
            if (server.commandsPerRead.isEmpty() || server.commandsPerRead.last() < 2)
                return false;
            if (row.fault == DropsTheConnection) {
                client->disconnectFromHost();
                return true;
            }
            // Only the first line of this read is answered.
            qsizetype before = 0;
            for (qsizetype i = 0; i + 1 < server.commandsPerRead.size(); ++i)
                before += server.commandsPerRead[i];
            return server.commands.size() - 1 != before;
        };
        // The first learning session is cut with commands sent ahead (or CAPA) on the line; the
        // next one sends neither and learns the whole mailbox.
        ASSERT_TRUE(check(s));
        EXPECT_TRUE(s.FirstTime());
        ASSERT_TRUE(check(s));
        EXPECT_FALSE(s.FirstTime());
        EXPECT_EQ(s.MsgList().size(), 12);
        // A server that leaves commands unanswered is told of once.
        QStringList notes;
        if (row.fault == CapaPastItsLimit)
            notes << errorNote("Antwoord van server te groot.", kAccount, "127.0.0.1");
        else if (row.fault != DropsTheConnection)
            notes << errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1");
        notes << countNote(kAccount, "12 berichten op server.");
        EXPECT_EQ(rowLog.of("notify"), notes);

        // New mail is the only mail announced, also in a walk long enough to fetch ahead.
        rowLog.entries.clear();
        server.messages << numbered(9, "new");
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify").size(), 9);
        EXPECT_EQ(s.MessageTotal(), 21);
        EXPECT_EQ(server.commands.count("CAPA"), 1) << "asked once for the run";
        server.hook = nullptr;
        server.capabilities.clear();
    }
}

TEST_F(Session, ALearningWalkKeepsEveryKeyAndWhatTheMenuShows)
{
    // More messages than the menu shows, fetched ahead: the learning walk keeps the key of
    // every message, the digest of its header block, and From and Subject of the messages the
    // menu may show (read no further); the next walk stops at the newest of them.
    const int total = PopSocket::kMaxMenuMessages + 20;
    server.capabilities = {"TOP", "PIPELINING"};
    server.messages = numbered(total);
    ASSERT_TRUE(check(sock));
    ASSERT_FALSE(sock.FirstTime());
    ASSERT_EQ(sock.MsgList().size(), total);
    for (int i = 0; i < total; ++i) {
        const QByteArray& message = server.messages[total - 1 - i];
        const QByteArray digest =
            QCryptographicHash::hash(EmailMessage::headerBlockOf(message), QCryptographicHash::Md5);
        const SeenKey& key = sock.MsgList()[i];
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(key.bytes.data()), qsizetype(key.bytes.size())), digest)
            << "message " << total - i;
    }
    const QList<std::shared_ptr<EmailMessage>>& read = sock.Msgs();
    ASSERT_EQ(read.size(), PopSocket::kMaxMenuMessages + 1);
    for (int i = 0; i < read.size(); ++i) {
        const int n = total - i;
        EXPECT_EQ(read[i]->FromAddress, QStringLiteral("m%1@example.org").arg(n));
        EXPECT_EQ(read[i]->Subject, QStringLiteral("subject %1").arg(n));
        EXPECT_TRUE(read[i]->BodyPlainText.isEmpty());
        EXPECT_TRUE(read[i]->Headers.Source.isEmpty());
    }
    EXPECT_EQ(log.of("notify"), QStringList({countNote(kAccount, QStringLiteral("%1 berichten op server.").arg(total))}));

    log.entries.clear();
    server.messages << numbered(2, "new");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("top"), QStringList({QStringLiteral("top|%1").arg(total + 2), QStringLiteral("top|%1").arg(total + 1),
                                          QStringLiteral("top|%1").arg(total)}));
    EXPECT_EQ(announcedSubjects("subject "), QStringList({"subject 2", "subject 1"}));
}

TEST_F(Session, DuplicateHeaderBlockEndsTheWalk)
{
    server.messages = numbered(2);
    learn();
    const QByteArray twin = "From: twin@example.org\r\nSubject: twin\r\nMessage-ID: <twin@x>\r\n\r\n";
    server.messages << twin + "first copy\r\n" << twin + "second copy\r\n";
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.of("top"), QStringList({"top|4", "top|3"}));
    EXPECT_EQ(log.of("notify"), QStringList({newMail(kAccount, "twin@example.org", "twin", "second copy\r\n")}));
}

TEST_F(Session, HeaderTextCannotAddLines)
{
    server.messages = numbered(1);
    learn();
    server.messages << makeMessage("=?UTF-8?Q?Eve=0D=0AOnd:_forged?= <eve@example.org>",
                                   "=?UTF-8?B?aGkNCmZha2U=?=", "body\r\n");
    ASSERT_TRUE(check(sock));
    const QStringList notes = log.of("notify");
    ASSERT_EQ(notes.size(), 1);
    const QString description = notes[0].split('|')[3];
    EXPECT_EQ(description, "Van: Eve  Ond: forged\nOnd: hi  fake\nbody");
}

TEST_F(Session, NoConnectionPostsTheErrorAndStaysAFirstSession)
{
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost, 0);
    sock.CNFPort = gone.serverPort();
    gone.close();   // nothing listens there now
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(log.entries, QStringList({errorNote("Verbinding met server mislukt.", kAccount, "127.0.0.1")}));
    EXPECT_FALSE(sock.disconnectedRaised);
    EXPECT_TRUE(sock.FirstTime());
}

TEST_F(Session, ForcedCheckDuringAConnectionAttemptStartsNoSecondSession)
{
    server.messages = numbered(1);
    sock.CheckMail(true);
    sock.CheckMail(true);
    ASSERT_TRUE(pop3test::waitUntil([&] { return !sock.IsConnected(); }));
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(log.of("notify").size(), 1);
}

TEST_F(Session, FirstSessionCutShortForAnyReasonLearnsNothing)
{
    enum Reply { ErrThenClose, Drop, Silent };
    struct Row { const char* command; Reply reply; QStringList notes; };
    const Row rows[] = {
        {"PASS", ErrThenClose, {errorNote("Onjuist Wachtwoord.", kAccount, "127.0.0.1")}},
        {"STAT", ErrThenClose, {}},
        {"STAT", Silent, {errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1")}},
        {"TOP 2 20", Drop, {}},
        {"TOP 2 20", ErrThenClose, {errorNote("Kopregels Opvragen Mislukt.", kAccount, "127.0.0.1")}},
        {"TOP 2 20", Silent, {errorNote("Server antwoordt niet op tijd.", kAccount, "127.0.0.1")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + std::to_string(int(row.reply)));
        Log rowLog;
        RecordingHost rowApp(rowLog);
        TestPopSocket s(rowLog);
        connectTo(s, server, kAccount, 300);
        rb::outside().randomInRange = [](int, int high) { return high; };
        server.messages = numbered(3);
        bool cut = true;
        server.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (!cut || !line.startsWith(row.command))
                return false;
            if (row.reply == ErrThenClose)
                client->write("-ERR not now\r\n");
            if (row.reply != Silent)
                client->disconnectFromHost();
            return true;
        };
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("notify"), row.notes);
        EXPECT_TRUE(s.FirstTime());
        EXPECT_EQ(s.MessageTotal(), 0);
        const double started = s.LastChecked();
        EXPECT_GT(started, 0);

        // The next good session walks the whole mailbox, learns it and shifts the time once.
        cut = false;
        rowLog.entries.clear();
        ASSERT_TRUE(check(s));
        EXPECT_EQ(rowLog.of("top"), QStringList({"top|3", "top|2", "top|1"}));
        EXPECT_EQ(rowLog.of("notify"), QStringList({countNote(kAccount, "3 berichten op server.")}));
        EXPECT_FALSE(s.FirstTime());
        EXPECT_LT(s.LastChecked(), started);
    }
}
