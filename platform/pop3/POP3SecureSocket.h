#pragma once
// The framework's POP3 client: USER/PASS login, STAT and TOP, every outcome raised as an event on
// the event loop. Subclasses handle the events. Commands go out one at a time, except that a
// long walk of TOP commands may be fetched ahead over a server that offers pipelining (see
// setFetchAhead); replies are still handed over one at a time, in order. What the handlers ask
// for while one receive is read goes out in one write after it.
#include "pop3/EmailMessage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <memory>

class Pop3Connection;

class POP3SecureSocket : public QObject {
    Q_OBJECT
public:
    // Error codes of ServerError: negative replies by command, and socket errors.
    enum {
        ErrOther = 0,         // negative greeting, STAT or any other command
        ErrPass = 1,
        ErrUser = 2,
        ErrDele = 3,
        ErrList = 4,
        ErrTop = 5,
        ErrRetr = 6,
        ErrClosed = 101,      // raised as Disconnected
        ErrLost = 102,        // raised as Disconnected
        ErrNoConnection = 103, // no connection could be made
        // The server broke the protocol; the client closed the connection. Raised just before
        // Disconnected.
        ErrTooLarge = 104,    // a greeting or reply over its size limit
        ErrNoLineEnd = 105,   // a reply line that does not end within the limits
        ErrTimeout = 106      // a reply that did not come, or end, in time
    };

    // Bounds against a broken or hostile server.
    static constexpr int kConnectTimeoutMs = 30000;   // name lookup, TCP and TLS handshake
    static constexpr int kReplyTimeoutMs = 60000;     // from a command (or the connection) to its full reply
    static constexpr int kIdleTimeoutMs = 60000;      // open with nothing asked (after a negative reply)
    static constexpr int kMaxLineBytes = 256 * 1024;  // longer lines are cut to this
    static constexpr int kMaxHeaderBytes = 1024 * 1024;  // a TOP reply's header lines, at most
    static constexpr qint64 kMaxReplyBytes = 8LL * 1024 * 1024;  // a longer reply closes the connection
    // Fetching ahead: commands on the line at first (deep enough that a server on the same
    // machine never waits for the next command), and at most, whatever the link (with the
    // longest message numbers some 64 KiB of commands); the replies expected on the line are
    // bounded too, by their size as seen so far.
    static constexpr int kFetchAheadDepth = 64;
    static constexpr int kMaxFetchAheadDepth = 4096;
    static constexpr qint64 kMaxBytesAhead = 2LL * 1024 * 1024;
    static constexpr int kRefillBatch = 32;   // answered commands that let the line be filled up again, at most
    static constexpr int kMaxReopens = 8;             // new connections of one session for messages passed over (see ReadBefore)

    struct Limits {
        int connectTimeoutMs = kConnectTimeoutMs;
        int replyTimeoutMs = kReplyTimeoutMs;
        int idleTimeoutMs = kIdleTimeoutMs;
        int maxLineBytes = kMaxLineBytes;
        int maxHeaderBytes = kMaxHeaderBytes;
        qint64 maxReplyBytes = kMaxReplyBytes;
        qint64 maxBytesAhead = kMaxBytesAhead;
    };

    POP3SecureSocket();
    ~POP3SecureSocket() override;

    // Properties.
    QString Address() const { return m_address; }
    void setAddress(const QString& v) { m_address = v; }
    int Port() const { return m_port; }
    void setPort(int v) { m_port = v; }
    bool Secure() const { return m_secure; }
    void setSecure(bool v) { m_secure = v; }
    // Which TLS versions a secure connection offers; every value offers TLS 1.2 and later.
    int ConnectionType() const { return m_connectionType; }
    void setConnectionType(int v) { m_connectionType = v; }

    QString username;
    QString password;
    bool encryptPassword = false;   // APOP is not offered: logins always use USER and PASS

    // Operations.
    virtual void Connect();
    void CountMessages();
    void RetrieveLines(int messageNumber, int lines);
    void Disconnect();
    // True from Connect until Disconnected (or the failure to connect) has been raised; a
    // connection attempt under way counts as connected.
    virtual bool IsConnected() const;

    // For a long walk of this session (set before its first TOP): ask the server once for its
    // capabilities (CAPA) and, when it lists PIPELINING, send the next TOP commands of the walk
    // (message numbers going down by one, the same line count) before their replies arrive:
    // kFetchAheadDepth on the line at first, then as many as the round trip calls for at the
    // rate the replies come, as long as the replies expected (by the size of those seen) stay
    // within Limits::maxBytesAhead, and never more than kMaxFetchAheadDepth. Commands are sent
    // ahead down to expectedEnd, the message the walk is expected to end at, and below it only
    // once the walk asks for a message below it. Replies the walk does not ask for are dropped.
    // Off again at every Connect. Once a connection of this client was lost, or a reply did not
    // come in time or broke a limit, while commands sent ahead (or CAPA) were on the line, later
    // walks go one command at a time without CAPA: a server may list PIPELINING and still not
    // keep to it.
    void setFetchAhead(bool on, int expectedEnd = 1)
    {
        m_fetchAhead = on;
        m_aheadEnd = std::max(expectedEnd, 1);
    }
    // Whether TOP replies are parsed for their body too (on by default). Without, a message
    // carries its header block, From and Subject, and an empty body; the body lines of a reply
    // are not even kept once the end of its header block is known.
    void setBodiesWanted(bool on) { m_bodiesWanted = on; }
    // Whether TOP replies are parsed for From and Subject (on by default; taken at each reply
    // handed over). Without, and without bodies, a message carries its header block alone.
    void setHeaderValuesWanted(bool on) { m_headerValuesWanted = on; }
    // Commands the walk of this session may keep on the line now (for measurements and tests).
    int FetchAheadDepth() const { return m_depth; }

    // Events, raised on the event loop.
    virtual void Event_ConnectionEstablished() {}
    virtual void Event_LoginSuccessful() {}
    virtual void Event_MessageCount(int count) {}
    virtual void Event_TopLinesRetrieved(int messageNumber, std::shared_ptr<EmailMessage> message) {}
    virtual void Event_Disconnected() {}
    virtual void Event_ServerError(int code, const QString& message, int messageNumber) {}
    virtual void Event_ListReceived(const QString& data) {}
    virtual void Event_ServerCommandReply(const QString& command, const QString& reply) {}
    virtual void Event_ServerAvailable() {}
    virtual void Event_MessageReceived(int messageNumber, std::shared_ptr<EmailMessage> message) {}

    void setLimits(const Limits& limits)
    {
        m_limits = limits;
        m_replyLimit = -1;
    }
    Limits limits() const { return m_limits; }

    // Traffic of this client since it was made (for measurements).
    qint64 BytesSent() const { return m_bytesSent; }
    qint64 BytesReceived() const { return m_bytesReceived; }

    // Certificate authorities trusted besides the system's, for every client.
    static bool addTrustedCaFile(const QString& path);
    static void clearTrustedCas();

protected:
    // From Event_TopLinesRetrieved: the message is one an earlier session of the walk has read
    // already. When its reply was passed over by opening a new connection, that connection does
    // not count toward kMaxReopens: a walk cut by that bound reads the messages it reached again
    // at the next session, and must still get past them to the ones it did not reach. (A reply
    // passed over because it did not end in time counts all the same: the bound is also what
    // keeps a session from waiting for one slow reply after another.)
    void ReadBefore() { m_readBefore = true; }
    // Connections this session has opened so far: 1, and one more for each new connection that
    // a reply passed over needed. A handler can tell by it whether a message it met before in
    // the session came over an earlier connection (another client may have renumbered the
    // mailbox in between).
    int ConnectionsThisSession() const { return m_connections; }
    // From Event_TopLinesRetrieved: the reply stopped coming before the end of the message's
    // header (it passed the reply time limit), so the header block handed over is only what came
    // and says little of the message.
    bool HeaderUnfinished() const { return m_headerUnfinished; }

private:
    enum class Cmd { None, Greeting, User, Pass, Stat, Top, Capa };
    struct Command {
        Cmd kind = Cmd::None;
        QByteArray line;        // empty for TOP: written from its number and line count when sent
        int messageNumber = 0;
        int lines = 0;
        bool ahead = false;     // sent before the walk asked for it
        bool discard = false;   // sent ahead, then not asked for: its reply is dropped
        qint64 sentNs = 0;      // when it went out (the client's clock)
        bool recount = false;   // a STAT on a new connection, checking that the count still holds
    };
    enum class Flow { Go, DropRest, Stop };

    void onOpened(quint64 session);
    void onData(quint64 session);
    void onClosed(quint64 session);
    void onFailed(quint64 session);
    void failToConnect();
    void closeByUs();
    // Stops the timers and closes the connection at once; unanswered commands are forgotten.
    void dropConnection();
    // The session is over: its connection is gone and nothing that still comes from it counts.
    void endSession();
    void finishSession();
    void pump();
    // Matches the commands the walk asked for with those sent ahead; drops the ones sent ahead
    // that the walk did not ask for.
    void matchAhead();
    // Marks every command sent ahead and not asked for as dropped.
    void discardAhead();
    // Puts a command on the line (into the outbox), counted in flight.
    void send(Command c, qint64 nowNs);
    // Sends the outbox unless a receive is being read (then it goes after the receive).
    void sendNow();
    // Writes what was queued while a receive was read: one write for the whole batch.
    void flushOutbox();
    // The commands on the line, with counts kept so that no question about them needs a scan.
    void pushInFlight(const Command& c);
    Command popInFlight();
    void clearInFlight();
    // The reply time limit runs again from now (the timer itself is restarted only when it
    // fires before the time is up), or stops.
    void armReplyTimer();
    void disarmReplyTimer();
    // After a reply of a walk fetched ahead: more commands on the line when the replies of the
    // last window came slower than the round trip allows, fewer when the replies expected would
    // pass the bound on bytes ahead.
    void measureDepth(qint64 nowNs, qint64 replyBytes);
    // USER or PASS with its value, unless the value holds a line break: then ServerError(error).
    void sendLogin(Cmd kind, const QByteArray& word, const QString& value, int error);
    // Reads the bytes of one receive in place, reply by reply.
    void consume(const QByteArray& chunk);
    Flow lineDone(QByteArrayView line, bool cut, bool endsCR);
    // Follows a line of a TOP reply's text, before it is added, to where its header block ends.
    void noteTextLine(QByteArrayView line, bool endsCR);
    // The message of the TOP reply just read, parsed as far as it is wanted.
    EmailMessage messageOfReply() const;
    Flow replyDone(QByteArrayView statusLine);
    void resetReply();
    qint64 replyLimit() const;
    void handleStatusLine(const Command& done, QByteArrayView line);
    void handleTopReply(const Command& done);
    void handleCapaReply(bool positive);
    // A TOP reply broke a limit (more than the command can honestly bring, a header over its
    // limit, more body lines than asked): the message is kept as far as it was read, and the
    // rest of the reply is read and dropped.
    void startPassOver();
    // The rest of a reply being passed over did not end within the reply's limits, or a TOP
    // reply under way did not end within the reply time limit (late: the server's fault is
    // raised first): the message is handed over as far as it was read, and the session goes on
    // over a new connection.
    void passOverByReopening(bool late);
    void openConnection(quint64 session);
    // The server broke the protocol: the connection is closed, and ServerError(code) comes
    // before Disconnected.
    void closeForFault(int code);
    // The connection failed with more than one command, or CAPA, on the line: never fetch
    // ahead again.
    void noteFailureWithCommandsAhead();
    template <typename F> void raise(F&& f);
    bool pipelining() const { return m_fetchAhead && m_serverPipelines; }
    // Room on the line that starts a refill: half the line, at most kRefillBatch.
    int refillBatch() const { return std::clamp(m_depth / 2, 1, kRefillBatch); }

    QString m_address;
    int m_port = 110;
    bool m_secure = false;
    int m_connectionType = 0;
    Limits m_limits;

    std::unique_ptr<Pop3Connection> m_conn;
    quint64 m_session = 0;
    bool m_active = false;    // from Connect until the end was raised
    bool m_open = false;      // connection established
    bool m_closing = false;   // we closed it; Disconnected is on its way
    bool m_loggedIn = false;
    int m_handlerDepth = 0;
    bool m_reading = false;   // inside onData
    bool m_moreData = false;  // data announced while inside onData
    int m_sessionCount = -1;  // the count the session's STAT gave
    bool m_reopening = false; // a new connection of the same session: no events until logged in
    int m_reopens = 0;        // new connections of this session, counted toward kMaxReopens
    int m_connections = 0;    // connections of this session, the first one included
    bool m_headerUnfinished = false; // the message being handed over came without the end of its header
    bool m_readBefore = false; // the handler said the message handed over was read in an earlier session
    int m_fault = 0;          // the protocol fault that closed this session, raised before Disconnected

    bool m_fetchAhead = false;
    bool m_aheadFailed = false;   // for the rest of the run: this server lost commands sent ahead, or CAPA
    bool m_capaAsked = false;
    bool m_serverPipelines = false;
    bool m_bodiesWanted = true;
    bool m_headerValuesWanted = true;
    int m_aheadEnd = 1;               // the message the walk is expected to end at
    int m_depth = kFetchAheadDepth;   // commands of a walk fetched ahead on the line at most
    QElapsedTimer m_clock;
    qint64 m_roundTripNs = 0;         // CAPA's time from command to reply: the link's round trip
    qint64 m_windowStartNs = 0;       // the window of TOP replies being measured
    int m_windowReplies = 0;
    qint64 m_topReplyBytes = 0;       // bytes of the TOP replies of this session's walk so far
    qint64 m_topReplies = 0;          // ... and their number
    QByteArray m_outbox;              // commands not yet written

    QQueue<Command> m_queue;     // asked for, not yet sent
    QList<Command> m_inFlight;   // sent, replies pending, in order
    // Of m_inFlight: the commands sent ahead and not dropped (always its last ones), those the
    // walk asked for (not dropped), and those that are no TOP.
    int m_aheadInFlight = 0;
    int m_askedInFlight = 0;
    int m_otherInFlight = 0;
    qint64 m_replyDeadlineNs = 0;     // when the reply time limit is up (0: nothing expected)
    // The reply being received (to m_inFlight.first()).
    bool m_multiLine = false;          // reading the lines of a positive multi-line reply
    QByteArray m_line;                 // a line cut by the end of a receive
    bool m_lineCut = false;            // the line being received is over-long; the rest is dropped
    bool m_lineEndsCR = false;         // its last byte received so far is a CR
    QByteArray m_text;                 // the message text being received (its buffer kept for the next)
    qint64 m_replyBytes = 0;
    qint64 m_replyLimit = -1;          // replyLimit() for the reply being received (-1: to be found)
    // Where the header block of the text ends, found as its lines come (-1: not yet): the
    // first empty CR LF line after a line that ends in CR LF (or first of all). A text whose
    // lines end in LF alone is searched when complete, by the general rule.
    qsizetype m_headerEnd = -1;
    qsizetype m_bodyStart = -1;
    bool m_lastEndsCRLF = false;       // the last line of the text ends in CR LF
    bool m_textHasLines = false;
    bool m_inHeader = true;            // no empty line yet in this TOP reply
    qint64 m_headerStart = 0;          // reply bytes before the header's first line
    int m_bodyLines = 0;
    bool m_passOver = false;           // this TOP reply broke a limit: its rest is read and dropped

    QTimer m_connectTimer;
    QTimer m_replyTimer;
    QTimer m_idleTimer;

    qint64 m_bytesSent = 0;
    qint64 m_bytesReceived = 0;
};
