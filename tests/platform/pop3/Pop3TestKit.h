#pragma once
// Test helpers for the POP3 client and the account socket: a scripted POP3 server inside the
// test, a mailbox of its own on the test Dovecot, and a client that records its events.
#include "pop3/POP3SecureSocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace pop3test {

// A POP3 server on 127.0.0.1 that serves a list of messages and does what the test tells it.
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    ScriptedServer();
    ~ScriptedServer() override;
    quint16 port() const { return m_server.serverPort(); }

    QList<QByteArray> messages;                 // message 1 first; CR LF line ends
    QByteArray greeting = "+OK scripted POP3 ready\r\n";
    QString user = QStringLiteral("user");
    QString pass = QStringLiteral("pass");
    bool silent = false;                        // say nothing at all, not even a greeting
    bool lfOnly = false;                        // end reply lines with LF alone
    // A reply to use instead of the normal one, by command word ("USER", "PASS", "STAT", "TOP").
    QHash<QByteArray, QByteArray> replyFor;
    // Full control over one command line: return true when the hook answered it itself.
    std::function<bool(QTcpSocket* client, const QByteArray& line)> hook;

    // The CAPA reply's capability lines; none: CAPA is an unknown command.
    QList<QByteArray> capabilities;
    // When above 0, every reply goes out in pieces of this many bytes, one piece per millisecond,
    // so that the client receives it in many small reads.
    int dribbleBytes = 0;
    // When above 0, every reply leaves this many milliseconds after its command came, in order,
    // as over a link with that round trip; with oneAtATime, each reply also waits that long after
    // the one before (a server that works one command at a time).
    int replyDelayMs = 0;
    bool oneAtATime = false;
    // Commands received and not yet answered, at most (counted when replies are delayed).
    int maxOutstanding = 0;
    // Sends a long reply without holding it: next(offset) gives the bytes that follow `offset`
    // (empty at the end). Pieces are written as the connection takes them.
    void stream(QTcpSocket* client, std::function<QByteArray(qint64 offset)> next);

    QList<QByteArray> commands;                 // every command line received, in order
    QList<int> commandsPerRead;                 // how many command lines each read brought
    int connections = 0;                        // connections accepted so far
    int openConnections() const;
    void dropAll();                             // closes every client connection
    int closedByClient = 0;                     // connections the client closed

    // A TOP reply body for a message: headers and the first `lines` body lines, dot-stuffed,
    // then the final ".".
    static QByteArray topReply(const QByteArray& message, int lines);

private:
    void onConnection();
    void onLine(QTcpSocket* client, const QByteArray& line);
    void reply(QTcpSocket* client, QByteArray bytes);
    QTcpServer m_server;
    QList<QTcpSocket*> m_clients;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QTcpSocket*, QByteArray> m_outboxes;  // dribbled bytes not yet written
    struct Delayed { qint64 due; QByteArray bytes; };
    QHash<QTcpSocket*, QList<Delayed>> m_delayed;  // delayed replies not yet written, in order
    int m_outstanding = 0;
    QElapsedTimer m_clock;
    void writeDueReplies(QTcpSocket* client);
    bool m_closing = false;
    QObject m_streams;                          // parent of the stream and dribble connections
};

// A loopback proxy to a port that holds every piece, each way, for half a round trip, as a slow
// link would (nothing else held back, no limit on throughput).
class LatencyProxy : public QObject {
    Q_OBJECT
public:
    LatencyProxy(quint16 target, int roundTripMs);
    quint16 port() const { return m_server.serverPort(); }

private:
    void forward(QTcpSocket* from, QTcpSocket* to);
    QTcpServer m_server;
    int m_halfMs;
};

// A mailbox of its own on the test Dovecot: a new user in its users file and a maildir.
class DovecotMailbox {
public:
    // Makes the user and the maildir; empty user() when the test environment has none. The
    // password ends in passwordEnd (by default a letter outside ASCII).
    static DovecotMailbox create(const QString& passwordEnd = QStringLiteral("-é"));
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString maildir() const { return m_maildir; }
    // Puts a message into new/; returns its path.
    QString deliver(const QByteArray& message) const;
    // Removes every stored message whose text holds the marker; returns how many.
    int remove(const QByteArray& marker) const;

private:
    QString m_user;
    QString m_password;
    QString m_maildir;
};

// A simple message with CR LF line ends.
QByteArray makeMessage(const QByteArray& from, const QByteArray& subject, const QByteArray& body,
                       const QByteArray& extraHeaders = {});

// A client that writes every event into a log and lets the test act on each one.
class RecordingClient : public POP3SecureSocket {
public:
    QStringList log;
    QList<std::shared_ptr<EmailMessage>> messages;
    std::function<void()> onEstablished, onLogin, onDisconnected;
    std::function<void(int)> onCount;
    std::function<void(int, std::shared_ptr<EmailMessage>)> onTop;
    std::function<void(int)> onError;
    bool connectedDuringDisconnected = true;
    // The message numbers of the TOP replies, in order, and the most commands fetching ahead
    // allowed on the line at any of them.
    QList<int> walked;
    int deepest = 0;

    void Event_ConnectionEstablished() override;
    void Event_LoginSuccessful() override;
    void Event_MessageCount(int count) override;
    void Event_TopLinesRetrieved(int n, std::shared_ptr<EmailMessage> m) override;
    void Event_Disconnected() override;
    void Event_ServerError(int code, const QString& message, int n) override;

    // For a server at 127.0.0.1: port, TLS, user name and password.
    void pointAt(quint16 port, bool secure, const QString& user, const QString& password);
    // The walked replies are those of a walk from `newest` down to message 1, in order, each
    // message's subject its number.
    void expectWholeWalkInOrder(int newest) const;

    // Waits (running the event loop) until the log holds an entry starting with `prefix`.
    bool waitFor(const QString& prefix, int ms = 10000);

    // The usual session: after the login the count, then the top lines (20) of the newest
    // message, then, when endAfterTop, the end.
    void scriptTopOfNewest(bool endAfterTop = true);
    // The whole walk: after the login the count, then the top lines (20) of every message from
    // the newest down to message 1 (fetched ahead when asked), then the end.
    void scriptWholeWalk(bool fetchAhead = false);
};

// Runs the event loop until cond() holds or the time is up; returns cond().
bool waitUntil(const std::function<bool()>& cond, int ms = 10000);

} // namespace pop3test
