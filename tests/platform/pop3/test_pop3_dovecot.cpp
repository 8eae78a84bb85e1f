// The POP3 client against the test environment's Dovecot, plain and TLS.
#include "Pop3TestKit.h"
#include "core/Outside.h"
#include "pop3/Pop3Connection.h"
#include "support/TestEnv.h"

#include <QTcpServer>
#include <QTcpSocket>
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

namespace {

// The real connection, counting its writes and how many came between two receives.
class CountingConnection : public SslPop3Connection {
public:
    int sends = 0;
    int sendsSinceReceive = 0;
    int mostSendsPerReceive = 0;
    void send(const QByteArray& bytes) override
    {
        ++sends;
        mostSendsPerReceive = std::max(mostSendsPerReceive, ++sendsSinceReceive);
        SslPop3Connection::send(bytes);
    }
    QByteArray receive() override
    {
        sendsSinceReceive = 0;
        return SslPop3Connection::receive();
    }
};

// A loopback proxy to a port that counts the TLS records the client sends (by their headers).
class RecordCountingProxy : public QObject {
public:
    explicit RecordCountingProxy(quint16 target)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, target] {
            QTcpSocket* client = m_server.nextPendingConnection();
            auto* upstream = new QTcpSocket(client);
            upstream->connectToHost(QHostAddress::LocalHost, target);
            QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                m_stream += bytes;
                while (m_stream.size() >= 5) {
                    const qsizetype length = (quint8(m_stream[3]) << 8) | quint8(m_stream[4]);
                    if (m_stream.size() < 5 + length)
                        break;
                    if (quint8(m_stream[0]) == 0x17)
                        ++applicationRecords;
                    m_stream.remove(0, 5 + length);
                }
                upstream->write(bytes);
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                client->write(upstream->readAll());
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    int applicationRecords = 0;   // records of type application data (all encrypted ones in TLS 1.3)

private:
    QTcpServer m_server;
    QByteArray m_stream;
};

} // namespace

// Over TLS the commands that the replies of one receive call for leave in one write, one TLS
// record, while the walk keeps commands on the line.
TEST_F(Pop3Dovecot, OverTlsABatchOfCommandsLeavesInOneRecord)
{
    constexpr int kMessages = 200;
    for (int i = 1; i <= kMessages; ++i)
        box.deliver(makeMessage("m@x", QByteArray::number(i), "body\r\n"));
    CountingConnection* conn = nullptr;
    rb::outside().makePop3Connection = [&] {
        auto made = std::make_unique<CountingConnection>();
        conn = made.get();
        return std::unique_ptr<Pop3Connection>(std::move(made));
    };
    RecordCountingProxy proxy(testenv::pop3sPort());
    RecordingClient c;
    c.pointAt(proxy.port(), true, box.user(), box.password());
    QList<int> order;
    int sendsAtLogin = 0;
    int recordsAtLogin = 0;
    int sends = 0;
    int mostSendsPerReceive = 0;
    c.onLogin = [&] {
        sendsAtLogin = conn->sends;
        recordsAtLogin = proxy.applicationRecords;
        c.CountMessages();
    };
    c.onCount = [&](int n) {
        c.setFetchAhead(true);
        c.RetrieveLines(n, 20);
    };
    c.onTop = [&](int n, std::shared_ptr<EmailMessage> m) {
        order << n;
        EXPECT_EQ(m->Subject, QString::number(n));
        if (n > 1) {
            c.RetrieveLines(n - 1, 20);
            return;
        }
        // (The connection goes with the session.)
        sends = conn->sends;
        mostSendsPerReceive = conn->mostSendsPerReceive;
        c.Disconnect();
    };
    c.Connect();
    ASSERT_TRUE(c.waitFor("disconnected", 30000));
    rb::resetOutside();
    ASSERT_EQ(order.size(), kMessages);
    EXPECT_EQ(order.first(), kMessages);
    EXPECT_EQ(order.last(), 1);
    EXPECT_LE(mostSendsPerReceive, 1) << "one write per receive";
    // Since the login (the proxy has seen everything by the time the walk's last reply came).
    EXPECT_EQ(proxy.applicationRecords - recordsAtLogin, sends - sendsAtLogin) << "one record per write";
    EXPECT_GT(sends - sendsAtLogin, 2);
}

// Behind a slow link the walk keeps more commands on the line than it starts with, and every
// reply comes in the order of the walk, plain and over TLS.
TEST_F(Pop3Dovecot, BehindASlowLinkTheWalkKeepsMoreCommandsOnTheLine)
{
    constexpr int kMessages = 400;
    for (int i = 1; i <= kMessages; ++i)
        box.deliver(makeMessage("m@x", QByteArray::number(i), "body\r\n"));
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        LatencyProxy proxy(secure ? testenv::pop3sPort() : testenv::pop3Port(), 20);
        RecordingClient c;
        c.pointAt(proxy.port(), secure, box.user(), box.password());
        c.scriptWholeWalk(true);
        c.Connect();
        ASSERT_TRUE(c.waitFor("disconnected", 30000));
        c.expectWholeWalkInOrder(kMessages);
        EXPECT_GT(c.deepest, POP3SecureSocket::kFetchAheadDepth);
        EXPECT_LE(c.deepest, POP3SecureSocket::kMaxFetchAheadDepth);
    }
}
