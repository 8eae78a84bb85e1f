#include "pop3/POP3SecureSocket.h"

#include "pop3/Pop3Connection.h"

#include <algorithm>

POP3SecureSocket::POP3SecureSocket()
{
    m_connectTimer.setSingleShot(true);
    m_replyTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_active && !m_open && !m_closing)
            failToConnect();
    });
    // A reply that does not come in time, or a connection left open with nothing asked (after a
    // negative reply the server may keep it open for many minutes): we close it ourselves.
    connect(&m_replyTimer, &QTimer::timeout, this, [this] { closeByUs(); });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { closeByUs(); });
}

POP3SecureSocket::~POP3SecureSocket()
{
    ++m_session;
    if (m_conn) {
        m_conn->disconnect(this);
        m_conn->close();
    }
}

bool POP3SecureSocket::addTrustedCaFile(const QString& path)
{
    return SslPop3Connection::addTrustedCaFile(path);
}

void POP3SecureSocket::clearTrustedCas()
{
    SslPop3Connection::clearTrustedCas();
}

bool POP3SecureSocket::IsConnected() const
{
    return m_active;
}

template <typename F>
void POP3SecureSocket::raise(F&& f)
{
    ++m_handlerDepth;
    f();
    --m_handlerDepth;
    pump();
}

void POP3SecureSocket::Connect()
{
    if (m_active)
        return;   // one session at a time
    m_active = true;
    m_open = false;
    m_closing = false;
    m_loggedIn = false;
    m_queue.clear();
    m_outstanding = {};
    m_multiLine = false;
    m_line.clear();
    m_lineCut = false;
    m_text.clear();
    m_replyBytes = 0;
    const quint64 session = ++m_session;

    if (m_address.trimmed().isEmpty() || m_port < 1 || m_port > 65535) {
        QTimer::singleShot(0, this, [this, session] {
            if (session == m_session && m_active)
                failToConnect();
        });
        return;
    }

    m_conn = makePop3Connection();
    // Queued, so that nothing is ever raised from inside Connect or from inside the connection.
    connect(m_conn.get(), &Pop3Connection::opened, this, [this, session] { onOpened(session); },
            Qt::QueuedConnection);
    connect(m_conn.get(), &Pop3Connection::dataReady, this, [this, session] { onData(session); },
            Qt::QueuedConnection);
    connect(m_conn.get(), &Pop3Connection::closed, this, [this, session] { onClosed(session); },
            Qt::QueuedConnection);
    connect(m_conn.get(), &Pop3Connection::failed, this, [this, session] { onFailed(session); },
            Qt::QueuedConnection);
    m_connectTimer.start(m_limits.connectTimeoutMs);
    m_conn->open(m_address, quint16(m_port), m_secure);
}

void POP3SecureSocket::CountMessages()
{
    m_queue.enqueue({Cmd::Stat, QByteArrayLiteral("STAT"), 0});
    pump();
}

void POP3SecureSocket::RetrieveLines(int messageNumber, int lines)
{
    m_queue.enqueue({Cmd::Top, "TOP " + QByteArray::number(messageNumber) + ' ' + QByteArray::number(lines),
                     messageNumber});
    pump();
}

void POP3SecureSocket::Disconnect()
{
    closeByUs();
}

void POP3SecureSocket::closeByUs()
{
    if (!m_active || m_closing)
        return;
    m_closing = true;
    dropConnection();
    const quint64 session = m_session;
    QTimer::singleShot(0, this, [this, session] {
        if (session == m_session && m_closing)
            finishSession();
    });
}

void POP3SecureSocket::dropConnection()
{
    m_connectTimer.stop();
    m_replyTimer.stop();
    m_idleTimer.stop();
    m_queue.clear();
    m_outstanding = {};
    if (m_conn) {
        m_conn->disconnect(this);
        m_conn->close();   // at once, and never a QUIT
        m_conn.release()->deleteLater();
    }
}

void POP3SecureSocket::endSession()
{
    dropConnection();
    m_active = false;
    m_open = false;
    m_closing = false;
    m_loggedIn = false;
    ++m_session;
}

void POP3SecureSocket::finishSession()
{
    endSession();
    raise([this] { Event_Disconnected(); });
}

void POP3SecureSocket::failToConnect()
{
    endSession();
    raise([this] { Event_ServerError(ErrNoConnection, QString(), 0); });
}

void POP3SecureSocket::onOpened(quint64 session)
{
    if (session != m_session || m_closing || m_open)
        return;
    m_connectTimer.stop();
    m_open = true;
    // The greeting is the first reply; its time limit runs from here.
    m_outstanding = {Cmd::Greeting, {}, 0};
    m_replyBytes = 0;
    m_replyTimer.start(m_limits.replyTimeoutMs);
    raise([this] { Event_ConnectionEstablished(); });
}

void POP3SecureSocket::onClosed(quint64 session)
{
    if (session != m_session || m_closing)
        return;
    if (m_open)
        finishSession();
    else
        failToConnect();
}

void POP3SecureSocket::onFailed(quint64 session)
{
    onClosed(session);
}

void POP3SecureSocket::send(const Command& c)
{
    m_idleTimer.stop();
    m_outstanding = c;
    m_multiLine = false;
    m_line.clear();
    m_lineCut = false;
    m_text.clear();
    m_replyBytes = 0;
    m_replyTimer.start(m_limits.replyTimeoutMs);
    const QByteArray bytes = c.line + "\r\n";
    m_bytesSent += bytes.size();
    m_conn->send(bytes);
}

void POP3SecureSocket::pump()
{
    if (m_handlerDepth > 0 || !m_active || !m_open || m_closing || m_outstanding.kind != Cmd::None)
        return;
    if (m_loggedIn && !m_queue.isEmpty()) {
        send(m_queue.dequeue());
        return;
    }
    if (!m_idleTimer.isActive())
        m_idleTimer.start(m_limits.idleTimeoutMs);
}

void POP3SecureSocket::onData(quint64 session)
{
    if (session != m_session || !m_open || m_closing || !m_conn)
        return;
    const QByteArray chunk = m_conn->receive();
    m_bytesReceived += chunk.size();
    if (m_outstanding.kind == Cmd::None)
        return;   // nothing was asked: not a reply

    qsizetype i = 0;
    while (i < chunk.size()) {
        const qsizetype nl = chunk.indexOf('\n', i);
        const qsizetype end = nl < 0 ? chunk.size() : nl;
        m_replyBytes += (nl < 0 ? end : nl + 1) - i;
        if (m_replyBytes > m_limits.maxReplyBytes) {
            closeByUs();
            return;
        }
        if (end > i) {
            if (!m_lineCut) {
                const qsizetype room = m_limits.maxLineBytes - m_line.size();
                const qsizetype take = std::min<qsizetype>(room, end - i);
                m_line.append(chunk.constData() + i, take);
                if (take < end - i)
                    m_lineCut = true;
            }
            m_lineEndsCR = chunk[end - 1] == '\r';
        }
        if (nl < 0)
            break;
        i = nl + 1;

        QByteArray line = m_line;
        if (!m_lineCut && m_lineEndsCR && line.endsWith('\r'))
            line.chop(1);
        const QByteArray eol = m_lineEndsCR ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
        m_line.clear();
        m_lineCut = false;
        m_lineEndsCR = false;

        if (!m_multiLine) {
            const bool positive = !line.startsWith('-');
            if (m_outstanding.kind == Cmd::Top && positive) {
                m_multiLine = true;   // the message's lines follow, up to a "." line
                continue;
            }
            handleStatusLine(line);
            return;   // what else came with the reply was sent before our next command: dropped
        }
        if (line == ".") {
            handleReplyEnd();
            return;
        }
        if (line.startsWith('.'))
            line.remove(0, 1);
        m_text += line;
        m_text += eol;
    }
}

void POP3SecureSocket::sendLogin(Cmd kind, const QByteArray& word, const QString& value, int error)
{
    // A name or password with a line break would smuggle in a command of its own: never sent.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        raise([&] { Event_ServerError(error, QString(), 0); });
        return;
    }
    send({kind, word + value.toUtf8(), 0});
}

void POP3SecureSocket::handleStatusLine(const QByteArray& line)
{
    const Command done = m_outstanding;
    m_outstanding = {};
    m_replyTimer.stop();
    const bool positive = !line.startsWith('-');
    const QString text = EmailMessage::bytesToText(line);

    switch (done.kind) {
    case Cmd::Greeting:
        if (!positive) {
            raise([&] { Event_ServerError(ErrOther, text, 0); });
            return;
        }
        sendLogin(Cmd::User, "USER ", username, ErrUser);
        return;
    case Cmd::User:
        if (!positive) {
            raise([&] { Event_ServerError(ErrUser, text, 0); });
            return;
        }
        sendLogin(Cmd::Pass, "PASS ", password, ErrPass);
        return;
    case Cmd::Pass:
        if (!positive) {
            raise([&] { Event_ServerError(ErrPass, text, 0); });
            return;
        }
        m_loggedIn = true;
        raise([&] { Event_LoginSuccessful(); });
        return;
    case Cmd::Stat: {
        if (positive) {
            // "+OK <count> <size>": the count is the second field.
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok = false;
            const int count = fields.size() >= 2 ? fields[1].toInt(&ok) : 0;
            if (ok && count >= 0) {
                raise([&] { Event_MessageCount(count); });
                return;
            }
        }
        raise([&] { Event_ServerError(ErrOther, text, 0); });
        return;
    }
    case Cmd::Top:
        // Only a negative reply to TOP is a single line.
        raise([&] { Event_ServerError(ErrTop, text, done.messageNumber); });
        return;
    case Cmd::None:
        return;
    }
}

void POP3SecureSocket::handleReplyEnd()
{
    const Command done = m_outstanding;
    m_outstanding = {};
    m_replyTimer.stop();
    m_multiLine = false;
    auto message = std::make_shared<EmailMessage>(EmailMessage::fromText(m_text));
    m_text.clear();
    raise([&] { Event_TopLinesRetrieved(done.messageNumber, message); });
}
