// The POP3 client against a scripted server inside the test: framing, errors, limits.
#include "Pop3TestKit.h"
#include "core/Outside.h"
#include "pop3/Pop3Connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>
#include <utility>

using namespace pop3test;

namespace {

// A client set up for the scripted server, with short limits so that faults end quickly.
void setUp(RecordingClient& c, const ScriptedServer& s, const QString& user = "user", const QString& pass = "pass")
{
    c.setAddress(QStringLiteral("127.0.0.1"));
    c.setPort(s.port());
    c.username = user;
    c.password = pass;
    POP3SecureSocket::Limits l;
    l.connectTimeoutMs = 5000;
    l.replyTimeoutMs = 1500;
    l.idleTimeoutMs = 1500;
    l.maxLineBytes = 1000;
    l.maxReplyBytes = 200000;
    c.setLimits(l);
}

bool noQuit(const ScriptedServer& s)
{
    for (const QByteArray& cmd : s.commands)
        if (cmd.toUpper().startsWith("QUIT"))
            return false;
    return true;
}

} // namespace

TEST(Pop3Scripted, LoginCountTopAndOwnDisconnect)
{
    ScriptedServer s;
    s.messages = {makeMessage("one@x", "first", "body 1\r\n"), makeMessage("\"Two\" <two@x>", "second", ".dotted\r\n..two dots\r\nlast\r\n")};
    RecordingClient c;
    setUp(c, s);
    c.scriptTopOfNewest();
    c.Connect();
    EXPECT_TRUE(c.log.isEmpty()) << "nothing is raised from inside Connect";
    EXPECT_TRUE(c.IsConnected());
    ASSERT_TRUE(c.waitFor("disconnected"));
    EXPECT_EQ(c.log, QStringList({"established", "login", "count 2", "top 2", "disconnected"}));
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(s.commands, QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 2 20"}));
    ASSERT_EQ(c.messages.size(), 1);
    EXPECT_EQ(c.messages[0]->FromAddress, "\"Two\" <two@x>");
    EXPECT_EQ(c.messages[0]->Subject, "second");
    EXPECT_EQ(c.messages[0]->BodyPlainText, ".dotted\r\n..two dots\r\nlast\r\n");
    EXPECT_TRUE(waitUntil([&] { return s.closedByClient == 1; }));
    EXPECT_TRUE(noQuit(s));
}

TEST(Pop3Scripted, NegativeRepliesGiveTheirCodesAndLeaveTheConnectionOpen)
{
    struct Row { const char* verb; int code; };
    for (const Row& row : {Row{"USER", 2}, Row{"PASS", 1}, Row{"STAT", 0}, Row{"TOP", 5}}) {
        SCOPED_TRACE(row.verb);
        ScriptedServer s;
        s.messages = {makeMessage("a@x", "s", "b\r\n")};
        s.replyFor[row.verb] = "-ERR refused\r\n";
        RecordingClient c;
        setUp(c, s);
        c.scriptTopOfNewest(false);
        c.Connect();
        ASSERT_TRUE(c.waitFor("error"));
        EXPECT_EQ(c.log.last(), QStringLiteral("error %1 %2").arg(row.code).arg(row.code == 5 ? 1 : 0));
        EXPECT_TRUE(c.IsConnected());
        // Nothing more is sent, and the connection stays until the server closes it.
        const qsizetype sent = s.commands.size();
        EXPECT_EQ(s.openConnections(), 1);
        s.dropAll();
        ASSERT_TRUE(c.waitFor("disconnected"));
        EXPECT_EQ(s.commands.size(), sent);
        EXPECT_EQ(s.closedByClient, 0);
        EXPECT_TRUE(noQuit(s));
    }
}

TEST(Pop3Scripted, NegativeGreetingIsCodeZero)
{
    ScriptedServer s;
    s.greeting = "-ERR go away\r\n";
    RecordingClient c;
    setUp(c, s);
    c.Connect();
    ASSERT_TRUE(c.waitFor("error"));
    EXPECT_EQ(c.log, QStringList({"established", "error 0 0"}));
    EXPECT_TRUE(s.commands.isEmpty());
}

TEST(Pop3Scripted, ConnectionKeptOpenAfterAnErrorIsClosedAfterTheIdleLimit)
{
    ScriptedServer s;
    s.replyFor["PASS"] = "-ERR [AUTH] Authentication failed.\r\n";
    RecordingClient c;
    setUp(c, s);
    c.Connect();
    ASSERT_TRUE(c.waitFor("error 1"));
    ASSERT_TRUE(c.waitFor("disconnected", 5000));
    EXPECT_EQ(c.log, QStringList({"established", "error 1 0", "disconnected"}));
    EXPECT_TRUE(waitUntil([&] { return s.closedByClient == 1; }));
}

TEST(Pop3Scripted, LineBreakInNameOrPasswordIsNeverSent)
{
    struct Row { QString user; QString pass; QString error; QList<QByteArray> sent; };
    const Row rows[] = {
        {"user\r\nDELE 1", "pass", "error 2 0", {}},
        {"user", "pass\nDELE 1", "error 1 0", {"USER user"}},
    };
    for (const Row& row : rows) {
        ScriptedServer s;
        RecordingClient c;
        setUp(c, s, row.user, row.pass);
        c.Connect();
        ASSERT_TRUE(c.waitFor("error"));
        EXPECT_EQ(c.log.last(), row.error);
        ASSERT_TRUE(c.waitFor("disconnected", 5000));   // the idle limit
        EXPECT_EQ(s.commands, row.sent);
    }
}

TEST(Pop3Scripted, DropMidReplyGivesDisconnectedOnly)
{
    ScriptedServer s;
    s.messages = {makeMessage("a@x", "s", "b\r\n")};
    s.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (!line.startsWith("TOP"))
            return false;
        client->write("+OK\r\nFrom: a@x\r\nSubject: half");
        client->flush();
        client->disconnectFromHost();
        return true;
    };
    RecordingClient c;
    setUp(c, s);
    c.scriptTopOfNewest(false);
    c.Connect();
    ASSERT_TRUE(c.waitFor("disconnected"));
    EXPECT_EQ(c.log, QStringList({"established", "login", "count 1", "disconnected"}));
    EXPECT_FALSE(c.connectedDuringDisconnected);
}

TEST(Pop3Scripted, SilentServerEndlessReplyAndTrickleEndWithinTheLimits)
{
    enum Kind { Silent, Flood, Trickle };
    for (Kind kind : {Silent, Flood, Trickle}) {
        SCOPED_TRACE(int(kind));
        ScriptedServer s;
        s.silent = kind == Silent;
        s.messages = {makeMessage("a@x", "s", "b\r\n")};
        QTimer feeder;
        QTcpSocket* target = nullptr;
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (!line.startsWith("TOP"))
                return false;
            target = client;
            client->write("+OK\r\n");
            feeder.start(kind == Flood ? 1 : 100);
            return true;
        };
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            if (target && target->state() == QAbstractSocket::ConnectedState)
                target->write(kind == Flood ? QByteArray(16384, 'x') + "\r\n" : QByteArray("x\r\n"));
        });
        RecordingClient c;
        setUp(c, s);
        c.scriptTopOfNewest(false);
        QElapsedTimer t;
        t.start();
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 8000));
        feeder.stop();
        EXPECT_LT(t.elapsed(), 5000);
        if (kind == Flood) {
            // Lines without end are a message passed over: handed over as far as it was read
            // (nothing), and nothing more was asked, so the session ends.
            EXPECT_EQ(c.log, QStringList({"established", "login", "count 1", "top 1", "disconnected"}));
        } else if (kind == Silent) {
            // A reply that does not come in time is the server's fault, said before the end.
            EXPECT_EQ(c.log.mid(c.log.size() - 2), QStringList({"error 106 0", "disconnected"}));
            EXPECT_FALSE(c.log.join(',').contains("top"));
        } else {
            // One that began and does not end in time is the server's fault too, said first; the
            // message is then passed over with what came (its header never ended), and as nothing
            // more was asked, the session ends.
            EXPECT_EQ(c.log, QStringList({"established", "login", "count 1", "error 106 1", "top 1 header unfinished",
                                          "disconnected"}));
        }
        EXPECT_TRUE(noQuit(s));
    }
}

TEST(Pop3Scripted, ProtocolFaultsAreNamedBeforeTheEnd)
{
    // What the server broke comes as a server error just before Disconnected.
    struct Row { const char* name; QByteArray greeting; QList<QByteArray> capabilities; QString error; };
    QList<QByteArray> manyCapabilities;
    for (int i = 0; i < 400; ++i)
        manyCapabilities << "X-CAPABILITY-" + QByteArray::number(i);
    const Row rows[] = {
        {"a 10 MB greeting", "+OK " + QByteArray(10 * 1024 * 1024, 'g') + "\r\n", {}, "error 105 0"},
        {"a capability list past its limit", "+OK hello\r\n", manyCapabilities, "error 104 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.greeting = row.greeting;
        s.capabilities = row.capabilities;
        s.messages = {makeMessage("a@x", "s", "b\r\n")};
        RecordingClient c;
        setUp(c, s);
        c.onLogin = [&] { c.CountMessages(); };
        c.onCount = [&](int n) {
            c.setFetchAhead(true);
            c.RetrieveLines(n, 20);
        };
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));
        EXPECT_EQ(c.log.mid(c.log.size() - 2), QStringList({row.error, "disconnected"}));
        EXPECT_EQ(c.log.filter("error").size(), 1);
    }
}

TEST(Pop3Scripted, LfOnlyRepliesAndDotStuffing)
{
    ScriptedServer s;
    s.lfOnly = true;
    s.messages = {"From: a@x\r\nSubject: lf\r\n\r\n..starts with a dot\r\n.\r\nplain\r\n"};
    // The stored ".\r\n" line is stuffed to "..", so it does not end the reply.
    RecordingClient c;
    setUp(c, s);
    c.scriptTopOfNewest();
    c.Connect();
    ASSERT_TRUE(c.waitFor("disconnected"));
    ASSERT_EQ(c.messages.size(), 1);
    EXPECT_EQ(c.messages[0]->Headers.Source, "From: a@x\nSubject: lf");
    EXPECT_EQ(c.messages[0]->Subject, "lf");
    EXPECT_EQ(c.messages[0]->BodyPlainText, "..starts with a dot\n.\nplain\n");
}

TEST(Pop3Scripted, OverlongLinesAreCutTheSameWayEveryTime)
{
    ScriptedServer s;
    const QByteArray longHeader = "X-Long: " + QByteArray(5000, 'h');
    s.messages = {"From: a@x\r\n" + longHeader + "\r\nSubject: s\r\n\r\n" + QByteArray(300000, 'b') + "\r\nsecond\r\n"};
    QList<QByteArray> sources;
    for (int round = 0; round < 2; ++round) {
        RecordingClient c;
        setUp(c, s);
        auto limits = c.limits();
        limits.maxReplyBytes = 1000000;
        c.setLimits(limits);
        c.scriptTopOfNewest();
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));
        ASSERT_EQ(c.messages.size(), 1);
        sources << c.messages[0]->Headers.Source;
        EXPECT_EQ(c.messages[0]->Subject, "s");
        EXPECT_EQ(c.messages[0]->BodyPlainText, QString(1000, 'b') + "\r\nsecond\r\n");
    }
    EXPECT_EQ(sources[0], sources[1]);
    EXPECT_EQ(sources[0], "From: a@x\r\n" + longHeader.left(1000) + "\r\nSubject: s");
}

TEST(Pop3Scripted, CommandsQueuedInAHandlerGoOutOneAtATime)
{
    ScriptedServer s;
    s.messages = {makeMessage("a@x", "1", ""), makeMessage("b@x", "2", ""), makeMessage("c@x", "3", "")};
    RecordingClient c;
    setUp(c, s);
    c.onLogin = [&] {
        c.CountMessages();
        c.RetrieveLines(3, 20);
        c.RetrieveLines(1, 20);
        // Nothing may go out before this handler returns.
        EXPECT_EQ(s.commands.size(), 2);
    };
    int tops = 0;
    c.onTop = [&](int, auto) {
        if (++tops == 2)
            c.Disconnect();
    };
    c.Connect();
    ASSERT_TRUE(c.waitFor("disconnected"));
    EXPECT_EQ(c.log, QStringList({"established", "login", "count 3", "top 3", "top 1", "disconnected"}));
    EXPECT_EQ(s.commands, QList<QByteArray>({"USER user", "PASS pass", "STAT", "TOP 3 20", "TOP 1 20"}));
    EXPECT_EQ(c.messages[0]->Subject, "3");
    EXPECT_EQ(c.messages[1]->Subject, "1");
}

TEST(Pop3Scripted, NoConnectionIs103ThroughTheEventLoop)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    struct Row { QString host; int port; };
    for (const Row& row : {Row{"127.0.0.1", deadPort}, Row{"", 110}, Row{"   ", 110},
                           Row{"127.0.0.1", 0}, Row{"127.0.0.1", 70000}, Row{"127.0.0.1", -5},
                           Row{"no-such-host.invalid", 110}}) {
        SCOPED_TRACE(row.host.toStdString() + ":" + std::to_string(row.port));
        RecordingClient c;
        c.setAddress(row.host);
        c.setPort(row.port);
        c.Connect();
        EXPECT_TRUE(c.log.isEmpty());
        EXPECT_TRUE(c.IsConnected()) << "an attempt under way counts as connected";
        ASSERT_TRUE(c.waitFor("error", 15000));
        EXPECT_EQ(c.log, QStringList({"error 103 0"}));
        EXPECT_FALSE(c.IsConnected());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(c.log.size(), 1) << "no Disconnected follows";
    }
}

TEST(Pop3Scripted, DefaultPortIs110AndLimitsAreBounded)
{
    POP3SecureSocket c;
    EXPECT_EQ(c.Port(), 110);
    EXPECT_FALSE(c.Secure());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_GT(POP3SecureSocket::kMaxLineBytes, 100000) << "one-line HTML bodies must fit";
    EXPECT_LE(POP3SecureSocket::kReplyTimeoutMs, 300000);
    EXPECT_LE(POP3SecureSocket::kIdleTimeoutMs, 300000);
}

namespace {

// A connection double: answers each command from a table, without any network.
class TableConnection : public Pop3Connection {
public:
    explicit TableConnection(QList<QByteArray>* sent) : m_sent(sent) {}
    void open(const QString&, quint16, bool) override
    {
        QTimer::singleShot(0, this, [this] {
            emit opened();
            reply("+OK table ready\r\n");
        });
    }
    void send(const QByteArray& bytes) override
    {
        m_sent->append(bytes);
        if (bytes.startsWith("STAT"))
            reply("+OK 0 0\r\n");
        else
            reply("+OK\r\n");
    }
    QByteArray receive() override { return std::exchange(m_in, QByteArray()); }
    void close() override {}

private:
    void reply(const QByteArray& bytes)
    {
        m_in += bytes;
        emit dataReady();
    }
    QList<QByteArray>* m_sent;
    QByteArray m_in;
};

} // namespace

TEST(Pop3Scripted, TheConnectionCanBeSwappedInOnePlace)
{
    QList<QByteArray> sent;
    rb::outside().makePop3Connection = [&] { return std::make_unique<TableConnection>(&sent); };
    RecordingClient c;
    c.setAddress("pop.example.invalid");
    c.username = "u";
    c.password = "p";
    c.onLogin = [&] { c.CountMessages(); };
    c.onCount = [&](int) { c.Disconnect(); };
    c.Connect();
    ASSERT_TRUE(c.waitFor("disconnected"));
    rb::resetOutside();
    EXPECT_EQ(c.log, QStringList({"established", "login", "count 0", "disconnected"}));
    EXPECT_EQ(sent, QList<QByteArray>({"USER u\r\n", "PASS p\r\n", "STAT\r\n"}));
}

namespace {

// Messages 1..n whose subjects are their numbers.
QList<QByteArray> numberedMessages(int n)
{
    QList<QByteArray> out;
    for (int i = 1; i <= n; ++i)
        out << makeMessage("m" + QByteArray::number(i) + "@x", QByteArray::number(i), "body\r\n");
    return out;
}

} // namespace

TEST(Pop3Scripted, FetchAheadKeepsTheWalkAndItsEventsAsTheyAre)
{
    struct Row {
        const char* name;
        QList<QByteArray> capabilities;
        bool fetchAhead;
        int dribble;
        int failAt;          // a negative TOP reply for this message (0: none)
        bool goOnAfterError; // the walk asks for the next message after the failure
        int stopAt;          // the walk ends (Disconnect) after this message (0: message 1)
        bool pipelined;      // several TOP commands in one read
    };
    const QList<QByteArray> pipelining = {"TOP", "USER", "PIPELINING", "UIDL"};
    const Row rows[] = {
        {"pipelining", pipelining, true, 0, 0, false, 0, true},
        {"pipelining, replies in 7-byte pieces", pipelining, true, 7, 0, false, 0, true},
        {"pipelining, the walk stops early", pipelining, true, 0, 0, false, 15, true},
        {"pipelining, a failed TOP skipped", pipelining, true, 0, 17, true, 0, true},
        {"no CAPA", {}, true, 0, 0, false, 0, false},
        {"CAPA without PIPELINING", {"TOP", "UIDL"}, true, 0, 0, false, 0, false},
        {"not a long walk", pipelining, false, 0, 0, false, 0, false},
    };
    constexpr int kMessages = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.messages = numberedMessages(kMessages);
        s.capabilities = row.capabilities;
        s.dribbleBytes = row.dribble;
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (row.failAt == 0 || line != "TOP " + QByteArray::number(row.failAt) + " 20")
                return false;
            client->write("-ERR cannot read that one\r\n");
            return true;
        };
        RecordingClient c;
        setUp(c, s);
        auto walkOn = [&](int n) {
            if (n > 1 && n != row.stopAt)
                c.RetrieveLines(n - 1, 20);
            else
                c.Disconnect();
        };
        c.onLogin = [&] { c.CountMessages(); };
        c.onCount = [&](int n) {
            c.setFetchAhead(row.fetchAhead);
            c.RetrieveLines(n, 20);
        };
        c.onTop = [&](int n, auto) { walkOn(n); };
        c.onError = [&](int) {
            if (row.goOnAfterError)
                walkOn(row.failAt);
        };
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));

        // The events are those of a walk one command at a time.
        QStringList expected = {"established", "login", QStringLiteral("count %1").arg(kMessages)};
        const int last = row.stopAt ? row.stopAt : 1;
        for (int n = kMessages; n >= last; --n)
            expected << (n == row.failAt ? QStringLiteral("error 5 %1").arg(n) : QStringLiteral("top %1").arg(n));
        expected << "disconnected";
        EXPECT_EQ(c.log, expected);
        int n = kMessages;
        for (const auto& m : c.messages) {
            if (n == row.failAt)
                --n;
            EXPECT_EQ(m->Subject, QString::number(n--));
        }

        // CAPA only for a long walk; each TOP asked once, in the walk's order.
        QList<QByteArray> tops;
        for (const QByteArray& cmd : s.commands)
            if (cmd.startsWith("TOP"))
                tops << cmd;
        EXPECT_EQ(s.commands.mid(0, 3), QList<QByteArray>({"USER user", "PASS pass", "STAT"}));
        EXPECT_EQ(s.commands.contains("CAPA"), row.fetchAhead);
        for (int i = 0; i < tops.size(); ++i)
            EXPECT_EQ(tops[i], "TOP " + QByteArray::number(kMessages - i) + " 20");
        if (!row.stopAt) {
            EXPECT_EQ(tops.size(), kMessages);
        }
        const int most = *std::max_element(s.commandsPerRead.begin(), s.commandsPerRead.end());
        if (row.pipelined) {
            // The line holds kFetchAheadDepth commands at first, more than this walk has: every
            // TOP of the walk goes out in the one write after CAPA.
            EXPECT_EQ(most, std::min(kMessages, POP3SecureSocket::kFetchAheadDepth));
        } else {
            EXPECT_EQ(most, 1);
        }
        EXPECT_TRUE(noQuit(s));
    }
}

TEST(Pop3Scripted, FetchAheadFollowsTheLinkAndKeepsTheRepliesInOrder)
{
    // A long walk over links of several round trips: every reply in order, the depth grown only
    // where the round trip, not the server, holds the walk back, and never past its bound.
    // (Whether the depth grows on loopback or at 2 ms depends on the machine's load: not checked.)
    enum Fault { None, OneAtATime, DropsMidBatch };
    enum Depth { Any, Grows, Stays };
    struct Row { const char* name; int delayMs; Fault fault; Depth depth; };
    const Row rows[] = {
        {"loopback", 0, None, Any},
        {"2 ms", 2, None, Any},
        {"10 ms", 10, None, Grows},
        {"5 ms, PIPELINING listed but one command at a time", 5, OneAtATime, Stays},
        {"5 ms, the connection dropped in the middle of a batch", 5, DropsMidBatch, Any},
    };
    constexpr int kMessages = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.messages = numberedMessages(kMessages);
        s.capabilities = {"TOP", "PIPELINING"};
        s.replyDelayMs = row.delayMs;
        s.oneAtATime = row.fault == OneAtATime;
        int tops = 0;
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (row.fault != DropsMidBatch || !line.startsWith("TOP") || ++tops != 100)
                return false;
            client->disconnectFromHost();
            return true;
        };
        RecordingClient c;
        setUp(c, s);
        auto limits = c.limits();
        limits.replyTimeoutMs = 5000;
        c.setLimits(limits);
        int deepest = 0;
        QList<int> order;
        c.onLogin = [&] { c.CountMessages(); };
        c.onCount = [&](int n) {
            c.setFetchAhead(true);
            c.RetrieveLines(n, 20);
        };
        c.onTop = [&](int n, std::shared_ptr<EmailMessage> m) {
            order << n;
            EXPECT_EQ(m->Subject, QString::number(n));
            deepest = std::max(deepest, c.FetchAheadDepth());
            if (n > 1)
                c.RetrieveLines(n - 1, 20);
            else
                c.Disconnect();
        };
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 30000));
        ASSERT_FALSE(order.isEmpty());
        for (qsizetype i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], kMessages - i) << "replies in the order of the walk";
        std::cerr << "[ depth ] " << row.name << ": " << deepest << ", outstanding " << s.maxOutstanding << "\n";
        EXPECT_LE(deepest, POP3SecureSocket::kMaxFetchAheadDepth);
        EXPECT_LE(s.maxOutstanding, POP3SecureSocket::kMaxFetchAheadDepth + 1);
        if (row.depth != Any) {
            EXPECT_EQ(deepest > POP3SecureSocket::kFetchAheadDepth, row.depth == Grows) << "deepest " << deepest;
        }
        if (row.fault != DropsMidBatch) {
            EXPECT_EQ(order.size(), kMessages);
            continue;
        }
        // Cut in the middle of a batch: the walk got the replies before the cut, and the next
        // session of the client goes one command at a time, as after any failure with commands
        // sent ahead.
        EXPECT_LT(order.size(), 100);
        c.log.clear();
        order.clear();
        s.commandsPerRead.clear();
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 30000));
        EXPECT_EQ(order.size(), kMessages);
        for (int perRead : s.commandsPerRead)
            EXPECT_EQ(perRead, 1);
    }
}

TEST(Pop3Scripted, FetchAheadGrowsPastItsStartBehindASlowLinkWithinTheBoundOnBytes)
{
    // Behind a round trip of 20 ms the line takes more commands than it holds at first, as many
    // as the replies' rate calls for, and no more than the replies expected (by the size of
    // those seen) that fit in the bound on bytes ahead.
    struct Row { const char* name; qint64 maxBytesAhead; int bodyLines; };
    const Row rows[] = {
        {"small replies, the usual bound", POP3SecureSocket::kMaxBytesAhead, 1},
        {"replies of 1 KB, a bound of 180 KB", 180 * 1024, 10},
    };
    constexpr int kMessages = 600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        QByteArray body;
        for (int i = 0; i < row.bodyLines; ++i)
            body += QByteArray(98, 'b') + "\r\n";
        for (int i = 1; i <= kMessages; ++i)
            s.messages << makeMessage("m" + QByteArray::number(i) + "@x", QByteArray::number(i), body);
        s.capabilities = {"TOP", "PIPELINING"};
        s.replyDelayMs = 20;
        RecordingClient c;
        setUp(c, s);
        auto limits = c.limits();
        limits.replyTimeoutMs = 5000;
        limits.maxBytesAhead = row.maxBytesAhead;
        c.setLimits(limits);
        c.scriptWholeWalk(true);
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 30000));
        c.expectWholeWalkInOrder(kMessages);
        const int deepest = c.deepest;
        std::cerr << "[ depth ] " << row.name << ": " << deepest << ", outstanding " << s.maxOutstanding << "\n";
        EXPECT_GT(deepest, POP3SecureSocket::kFetchAheadDepth);
        EXPECT_GT(s.maxOutstanding, POP3SecureSocket::kFetchAheadDepth) << "commands on the line";
        // A reply is larger than its message's text as sent: the bound holds with room to spare.
        const qsizetype cap = row.maxBytesAhead / s.messages.first().size();
        EXPECT_LE(deepest, std::min<qint64>(cap, POP3SecureSocket::kMaxFetchAheadDepth));
        EXPECT_LE(s.maxOutstanding, std::max<qint64>(deepest, POP3SecureSocket::kFetchAheadDepth));
        if (cap < 4 * POP3SecureSocket::kFetchAheadDepth) {
            EXPECT_GT(deepest, 2 * POP3SecureSocket::kFetchAheadDepth) << "grown up to the bound";
        }
    }
}

TEST(Pop3Scripted, TheHeaderBlockIsTheSameHoweverLittleOfAReplyIsWanted)
{
    // Without bodies a reply's body lines are not kept once the end of its header is known,
    // and without header values From and Subject are not read; the header block handed over
    // (whose digest tells a message) is the one the whole text gives, whatever its line ends.
    struct Row {
        const char* name;
        QByteArray wire;      // the message text as the server sends it (before dot-stuffing)
        QByteArray text;      // the text as the client reads it (empty: the same)
    };
    const QByteArray longLine = "X-Long: " + QByteArray(1500, 'l') + "\r\n";
    const auto lines = [](int n) {
        QByteArray text;
        for (int i = 0; i < n; ++i)
            text += "line " + QByteArray::number(i) + "\r\n";
        return text;
    };
    const Row rows[] = {
        {"CR LF", "From: a@x\r\nSubject: s\r\n\r\nbody\r\n\r\nmore\r\n", {}},
        {"LF alone", "From: a@x\nSubject: s\n\nbody\n\nmore\n", {}},
        {"an LF header and a CR LF body", "From: a@x\nSubject: s\n\nline\r\n\r\nmore\r\n", {}},
        {"a CR LF header and an LF empty line", "From: a@x\r\nSubject: s\r\n\nbody\r\n\r\nmore\r\n", {}},
        {"an empty line first", "\r\nFrom: a@x\r\n\r\nbody\r\n", {}},
        {"no empty line", "From: a@x\r\nSubject: s\r\n", {}},
        {"dots and a CR inside a line", ".X: y\r\nFrom: a@x\r\nSubject: a\rb\r\n\r\n.\r\n..\r\nbody\r\n", {}},
        {"a CR before CR LF", "From: a@x\r\nSubject: s\r\r\n\r\nbody\r\n", {}},
        {"folded", "From: \"A\"\r\n <a@x>\r\nSubject: s\r\n\r\nbody\r\n", {}},
        {"a header line cut at the line limit", "From: a@x\r\n" + longLine + "\r\nbody\r\n",
         "From: a@x\r\n" + longLine.left(1000) + "\r\n\r\nbody\r\n"},
        {"CR alone", "From: a@x\rSubject: s\r\rbody\r\n", {}},
        {"CR alone, then LF", "From: a@x\rSubject: s\r\n\r\r\nbody\n\r\n", {}},
        {"an LF header, an empty CR LF line", "From: a@x\nSubject: s\n\r\nbody\r\n\r\nmore\r\n", {}},
        {"a lone dot and two dots in the header", "From: a@x\r\n.\r\n..\r\nSubject: s\r\n\r\nbody\r\n", {}},
        {"an empty header", "\r\n", {}},
        {"the empty line last", "From: a@x\r\nSubject: s\r\n\r\n", {}},
        {"no text at all", "", {}},
        {"the header ends at the last line asked for", "From: a@x\r\nSubject: s\r\n" + lines(20), {}},
        {"the body ends at the last line asked for", "From: a@x\r\nSubject: s\r\n\r\n" + lines(20), {}},
        {"more body lines than asked for", "From: a@x\r\nSubject: s\r\n\r\n" + lines(25),
         "From: a@x\r\nSubject: s\r\n\r\n" + lines(20)},
    };
    struct Want { bool bodies; bool values; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EmailMessage whole = EmailMessage::fromText(row.text.isEmpty() ? row.wire : row.text);
        QByteArray reply = "+OK\r\n";
        for (qsizetype at = 0; at < row.wire.size();) {
            qsizetype end = row.wire.indexOf('\n', at);
            end = end < 0 ? row.wire.size() : end + 1;
            if (row.wire.at(at) == '.')
                reply += '.';
            reply += row.wire.mid(at, end - at);
            at = end;
        }
        reply += ".\r\n";
        // The reply whole in one receive, and a byte a receive (every line end, CR LF and CR LF
        // CR LF split at each of their bytes; the long row in pieces), wanting
        // all of it or the least of it.
        const int piece = reply.size() > 512 ? 64 : 1;
        const struct { int dribble; Want want; } runs[] = {
            {0, {true, true}}, {0, {false, true}}, {0, {false, false}},
            {piece, {true, true}}, {piece, {false, false}},
        };
        for (const auto& [dribble, want] : runs) {
            SCOPED_TRACE(testing::Message() << "bodies " << want.bodies << ", header values " << want.values
                                            << ", bytes a receive " << dribble);
            ScriptedServer s;
            s.messages = {makeMessage("a@x", "s", "body\r\n")};
            s.replyFor["TOP"] = reply;
            s.hook = [&s, dribble = dribble](QTcpSocket*, const QByteArray& line) {
                if (line.startsWith("TOP"))
                    s.dribbleBytes = dribble;   // the TOP reply alone, to stay quick
                return false;
            };
            RecordingClient c;
            setUp(c, s);
            auto limits = c.limits();
            limits.replyTimeoutMs = 10000;   // a byte a millisecond, on a busy machine
            c.setLimits(limits);
            c.setBodiesWanted(want.bodies);
            c.setHeaderValuesWanted(want.values);
            c.scriptTopOfNewest();
            c.Connect();
            ASSERT_TRUE(c.waitFor("disconnected"));
            ASSERT_EQ(c.messages.size(), 1);
            const EmailMessage& m = *c.messages[0];
            EXPECT_EQ(m.Headers.Source, whole.Headers.Source);
            EXPECT_EQ(m.FromAddress, want.values ? whole.FromAddress : QString());
            EXPECT_EQ(m.Subject, want.values ? whole.Subject : QString());
            EXPECT_EQ(m.BodyPlainText, want.bodies ? whole.BodyPlainText : QString());
        }
    }
}

TEST(Pop3Scripted, RepliesPassedOverAmongCommandsSentAheadKeepTheWalkInOrder)
{
    // Message 20's reply is longer than any reply may be (the walk goes on over a new
    // connection, where the commands it asked for go out again), message 10's has more lines
    // than asked (dropped on the same connection). A refused login on the new connection ends
    // the session quietly, as a lost connection.
    for (const bool refuseSecondLogin : {false, true}) {
        SCOPED_TRACE(refuseSecondLogin);
        ScriptedServer s;
        s.messages = numberedMessages(30);
        s.capabilities = {"TOP", "PIPELINING"};
        QByteArray lines30;
        for (int i = 0; i < 30; ++i)
            lines30 += "line\r\n";
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (line == "PASS pass" && refuseSecondLogin && s.connections == 2) {
                client->write("-ERR [IN-USE] mailbox locked\r\n");
                return true;
            }
            if (line == "TOP 20 20") {
                client->write(ScriptedServer::topReply(
                    makeMessage("m20@x", "20", QByteArray(300000, 'b') + "\r\n"), 1000));
                return true;
            }
            if (line == "TOP 10 20") {
                client->write(ScriptedServer::topReply(makeMessage("m10@x", "10", lines30), 1000));
                return true;
            }
            return false;
        };
        RecordingClient c;
        setUp(c, s);
        QList<int> order;
        c.onLogin = [&] { c.CountMessages(); };
        c.onCount = [&](int n) {
            c.setFetchAhead(true);
            c.RetrieveLines(n, 20);
        };
        c.onTop = [&](int n, std::shared_ptr<EmailMessage> m) {
            order << n;
            EXPECT_EQ(m->Subject, QString::number(n));
            if (n > 1)
                c.RetrieveLines(n - 1, 20);
            else
                c.Disconnect();
        };
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));
        EXPECT_EQ(s.connections, 2);
        EXPECT_TRUE(c.log.filter("error").isEmpty()) << c.log.join(',').toStdString();
        QList<int> expected;
        for (int n = 30; n >= (refuseSecondLogin ? 20 : 1); --n)
            expected << n;
        EXPECT_EQ(order, expected);
        EXPECT_EQ(c.log.count("established"), 1);
        EXPECT_EQ(c.log.count("login"), 1);
    }
}

TEST(Pop3Scripted, FetchAheadGoesDownToTheExpectedEndAndOnOnlyWhenAsked)
{
    // Commands go ahead down to the message the walk is expected to end at, none below it; a
    // walk that goes on past it (newer messages were deleted) is fetched ahead again, in order.
    struct Row { const char* name; int stopAt; };
    const Row rows[] = {
        {"the walk ends where expected", 250},
        {"the walk goes on past it", 100},
    };
    constexpr int kMessages = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.messages = numberedMessages(kMessages);
        s.capabilities = {"TOP", "PIPELINING"};
        RecordingClient c;
        setUp(c, s);
        QList<int> order;
        c.onLogin = [&] { c.CountMessages(); };
        c.onCount = [&](int n) {
            c.setFetchAhead(true, 250);
            c.RetrieveLines(n, 20);
        };
        c.onTop = [&](int n, std::shared_ptr<EmailMessage>) {
            order << n;
            if (n > row.stopAt)
                c.RetrieveLines(n - 1, 20);
            else
                c.Disconnect();
        };
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 30000));
        ASSERT_EQ(order.size(), kMessages - row.stopAt + 1);
        for (qsizetype i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], kMessages - i);
        int lowest = kMessages;
        for (const QByteArray& cmd : s.commands)
            if (cmd.startsWith("TOP "))
                lowest = std::min(lowest, cmd.split(' ').value(1).toInt());
        if (row.stopAt == 250) {
            EXPECT_EQ(lowest, 250) << "nothing sent below the expected end";
        } else {
            EXPECT_GE(lowest, std::max(1, row.stopAt - POP3SecureSocket::kMaxFetchAheadDepth));
            // Below the expected end, commands go out many a write again.
            int most = 0;
            qsizetype at = 0;
            for (const int perRead : std::as_const(s.commandsPerRead)) {
                if (s.commands.value(at).startsWith("TOP ") && s.commands.value(at).split(' ').value(1).toInt() < 250)
                    most = std::max(most, perRead);
                at += perRead;
            }
            EXPECT_GT(most, 1);
        }
    }
}

TEST(Pop3Scripted, RepliesSentAheadAreDroppedWhenTheWalkStopsAtAnError)
{
    ScriptedServer s;
    s.messages = numberedMessages(20);
    s.capabilities = {"PIPELINING"};
    s.hook = [&](QTcpSocket* client, const QByteArray& line) {
        if (line == "TOP 18 20") {
            client->write("-ERR gone\r\n");
            return true;
        }
        return false;
    };
    RecordingClient c;
    setUp(c, s);
    c.onLogin = [&] { c.CountMessages(); };
    c.onCount = [&](int n) {
        c.setFetchAhead(true);
        c.RetrieveLines(n, 20);
    };
    c.onTop = [&](int n, auto) { c.RetrieveLines(n - 1, 20); };
    c.Connect();
    ASSERT_TRUE(c.waitFor("error 5 18"));
    // The replies to what was sent ahead come and are dropped; the connection then waits for the
    // server, as after any negative reply, until the idle limit closes it.
    ASSERT_TRUE(c.waitFor("disconnected", 5000));
    EXPECT_EQ(c.log, QStringList({"established", "login", "count 20", "top 20", "top 19", "error 5 18", "disconnected"}));
}

TEST(Pop3Scripted, ATopReplyPastALimitIsPassedOverAndTheWalkGoesOn)
{
    // Message 2 breaks a limit of its reply; the walk reads it as far as it could, then message
    // 1, on the same connection while the rest of the reply is no larger than a reply may be,
    // else on a new one (without a second login event).
    struct Row {
        const char* name;
        QByteArray message;
        QString body;          // of message 2 as handed over
        QByteArray source;     // its header block as handed over
        int connections;
    };
    QByteArray lines20, lines21;
    for (int i = 1; i <= 21; ++i)
        (i <= 20 ? lines20 : lines21) += "line " + QByteArray::number(i) + "\r\n";
    lines21 = lines20 + lines21;
    const QByteArray head = "From: a@x\r\nSubject: s\r\n";
    const QByteArray headAtLimit = head + "X-Pad: " + QByteArray(4000 - head.size() - 9, 'p') + "\r\n";
    const QByteArray headPast = head + "X-Pad: " + QByteArray(4001 - head.size() - 9, 'p') + "\r\n";
    const QByteArray headPastNoEnd = head + QByteArray(3000, 'h') + "\r\n" + QByteArray(3000, 'h') + "\r\n";
    const Row rows[] = {
        {"20 body lines", head + "\r\n" + lines20, QString::fromLatin1(lines20), "From: a@x\r\nSubject: s", 1},
        {"21 body lines for TOP n 20", head + "\r\n" + lines21, QString::fromLatin1(lines20),
         "From: a@x\r\nSubject: s", 1},
        // (Lines are cut to 1000 bytes.)
        {"header at the limit", headAtLimit + "\r\nbody\r\n", "body\r\n", head + "X-Pad: " + QByteArray(993, 'p'), 1},
        {"header past the limit", headPast + "\r\nbody\r\n", "", "From: a@x\r\nSubject: s", 1},
        {"header past the limit, no empty line", headPastNoEnd, "",
         head + QByteArray(1000, 'h'), 1},
        {"a body line past what TOP can bring", head + "\r\n" + QByteArray(100000, 'b') + "\r\nmore\r\n", "",
         "From: a@x\r\nSubject: s", 1},
        {"a body line past what any reply may be", head + "\r\n" + QByteArray(300000, 'b') + "\r\nmore\r\n", "",
         "From: a@x\r\nSubject: s", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.messages = {makeMessage("one@x", "first", "1\r\n"), row.message};
        // A server that ignores the line count and sends the whole message.
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (!line.startsWith("TOP 2 "))
                return false;
            client->write(ScriptedServer::topReply(row.message, 1000));
            return true;
        };
        RecordingClient c;
        setUp(c, s);
        auto limits = c.limits();
        limits.maxHeaderBytes = 4000;
        c.setLimits(limits);
        c.scriptWholeWalk();
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));
        EXPECT_EQ(c.log, QStringList({"established", "login", "count 2", "top 2", "top 1", "disconnected"}));
        ASSERT_EQ(c.messages.size(), 2);
        EXPECT_EQ(c.messages[0]->Headers.Source, row.source);
        EXPECT_EQ(c.messages[0]->BodyPlainText, row.body);
        EXPECT_EQ(c.messages[1]->Subject, "first");
        EXPECT_EQ(s.connections, row.connections);
        EXPECT_EQ(s.commands.count("TOP 2 20"), 1);
        EXPECT_EQ(s.commands.count("TOP 1 20"), 1);
        EXPECT_TRUE(noQuit(s));
    }
}

TEST(Pop3Scripted, ATopReplyThatStopsComingIsPassedOverAndTheWalkGoesOn)
{
    // Message 2's reply begins and then stops coming. When the reply time limit passes, the
    // server's fault is said, message 2 is handed over with the lines that came (saying whether
    // its header ended), and the walk goes on over a new connection, also when commands were sent
    // ahead of it.
    const QByteArray head = "From: slow@x\r\nSubject: 2\r\n";
    struct Row {
        const char* name;
        QByteArray sent;        // what the server sends of message 2's reply, before it stops
        bool pipelining;
        QString top2;           // its entry in the log
        QByteArray source;      // its header block as handed over
        QString body;
    };
    const Row rows[] = {
        {"after the header and one body line", "+OK\r\n" + head + "\r\nfirst line\r\nsecond li", false, "top 2",
         "From: slow@x\r\nSubject: 2", "first line\r\n"},
        {"after the header, commands sent ahead", "+OK\r\n" + head + "\r\n", true, "top 2", "From: slow@x\r\nSubject: 2",
         ""},
        {"inside the header", "+OK\r\nFrom: slow@x\r\nSubj", false, "top 2 header unfinished", "From: slow@x", ""},
        {"right after +OK", "+OK\r\n", false, "top 2 header unfinished", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer s;
        s.messages = numberedMessages(3);
        if (row.pipelining)
            s.capabilities = {"PIPELINING"};
        QTcpSocket* stopped = nullptr;   // the connection that says nothing more
        s.hook = [&](QTcpSocket* client, const QByteArray& line) {
            if (client == stopped)
                return true;
            if (line != "TOP 2 20")
                return false;
            client->write(row.sent);
            stopped = client;
            return true;
        };
        RecordingClient c;
        setUp(c, s);
        auto limits = c.limits();
        limits.replyTimeoutMs = 300;
        c.setLimits(limits);
        c.scriptWholeWalk(row.pipelining);
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected"));
        EXPECT_EQ(c.log, QStringList({"established", "login", "count 3", "top 3", "error 106 2", row.top2, "top 1",
                                      "disconnected"}));
        ASSERT_EQ(c.messages.size(), 3);
        EXPECT_EQ(c.messages[1]->Headers.Source, row.source);
        EXPECT_EQ(c.messages[1]->BodyPlainText, row.body);
        EXPECT_EQ(c.messages[2]->Subject, "1");
        EXPECT_EQ(s.connections, 2);
        EXPECT_EQ(s.commands.count("TOP 2 20"), 1);
        EXPECT_EQ(s.commands.count("STAT"), 2) << "the new connection checks the count first";
        EXPECT_TRUE(noQuit(s));
    }
}
