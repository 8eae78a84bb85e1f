#include "pop3/POP3SecureSocket.h"

#include "pop3/Pop3Connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace {

// A reply buffer longer than this is given back after its reply rather than kept for the next.
constexpr qsizetype kKeptTextBytes = 64 * 1024;

// "TOP <number> <lines>" as it goes on the line, without its line end.
void appendTop(QByteArray& out, int messageNumber, int lines)
{
    char buffer[32] = "TOP ";
    // (An int takes at most 11 characters.)
    char* end = std::to_chars(buffer + 4, buffer + 16, messageNumber).ptr;
    *end++ = ' ';
    end = std::to_chars(end, buffer + sizeof buffer, lines).ptr;
    out.append(buffer, end - buffer);
}

} // namespace

POP3SecureSocket::POP3SecureSocket()
{
    m_clock.start();
    m_connectTimer.setSingleShot(true);
    m_replyTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_active && !m_open && !m_closing) {
            if (m_reopening)
                finishSession();   // the session was open before: it ends as a lost connection
            else
                failToConnect();
        }
    });
    // A reply that does not come in time, or a connection left open with nothing asked (after a
    // negative reply the server may keep it open for many minutes): we close it ourselves.
    connect(&m_replyTimer, &QTimer::timeout, this, [this] {
        // The time limit moves on with every reply; the timer only comes to see whether it is up.
        if (m_replyDeadlineNs == 0)
            return;
        const qint64 left = m_replyDeadlineNs - m_clock.nsecsElapsed();
        if (left > 0) {
            m_replyTimer.start(int((left + 999999) / 1000000));
            return;
        }
        m_replyDeadlineNs = 0;
        const bool top = !m_inFlight.isEmpty() && m_inFlight.first().kind == Cmd::Top;
        if (top && m_passOver) {
            passOverByReopening(false);   // the message is known as far as it goes; only its rest is late
            return;
        }
        noteFailureWithCommandsAhead();
        if (top && m_multiLine && !m_inFlight.first().discard) {
            // A TOP reply that began and stopped coming (a server stuck on one message): the
            // message is passed over with what came, and the walk goes on, so that one slow reply
            // cannot hide every message below it.
            passOverByReopening(true);
            return;
        }
        closeForFault(ErrTimeout);
    });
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
    m_fetchAhead = false;
    m_capaAsked = false;
    m_serverPipelines = false;
    m_reopening = false;
    m_reopens = 0;
    m_connections = 1;
    m_sessionCount = -1;
    m_fault = 0;
    m_aheadEnd = 1;
    m_depth = kFetchAheadDepth;
    m_roundTripNs = 0;
    m_windowStartNs = -1;
    m_windowReplies = 0;
    m_topReplyBytes = 0;
    m_topReplies = 0;
    m_queue.clear();
    clearInFlight();
    m_replyTimer.stop();
    m_replyDeadlineNs = 0;
    resetReply();
    const quint64 session = ++m_session;

    if (m_address.trimmed().isEmpty() || m_port < 1 || m_port > 65535) {
        QTimer::singleShot(0, this, [this, session] {
            if (session == m_session && m_active)
                failToConnect();
        });
        return;
    }
    openConnection(session);
}

void POP3SecureSocket::openConnection(quint64 session)
{
    m_conn = makePop3Connection();
    // Opening and closing are queued, so that nothing is ever raised from inside Connect or from
    // inside the connection. Data is read as soon as it is announced (onData guards against
    // being called again from within itself, and holds nothing for a session not yet open).
    connect(m_conn.get(), &Pop3Connection::opened, this, [this, session] { onOpened(session); },
            Qt::QueuedConnection);
    connect(m_conn.get(), &Pop3Connection::dataReady, this, [this, session] { onData(session); },
            Qt::DirectConnection);
    connect(m_conn.get(), &Pop3Connection::closed, this, [this, session] { onClosed(session); },
            Qt::QueuedConnection);
    connect(m_conn.get(), &Pop3Connection::failed, this, [this, session] { onFailed(session); },
            Qt::QueuedConnection);
    m_connectTimer.start(m_limits.connectTimeoutMs);
    m_conn->open(m_address, quint16(m_port), m_secure);
}

void POP3SecureSocket::CountMessages()
{
    m_queue.enqueue({Cmd::Stat, QByteArrayLiteral("STAT")});
    pump();
}

void POP3SecureSocket::RetrieveLines(int messageNumber, int lines)
{
    if (messageNumber < m_aheadEnd)
        m_aheadEnd = 1;   // the walk goes on past the message it was expected to end at
    m_queue.enqueue({Cmd::Top, QByteArray(), messageNumber, lines});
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
    m_replyDeadlineNs = 0;
    m_idleTimer.stop();
    m_queue.clear();
    clearInFlight();
    m_outbox.clear();
    resetReply();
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
    const int fault = std::exchange(m_fault, 0);
    endSession();
    if (fault != 0)
        raise([this, fault] { Event_ServerError(fault, QString(), 0); });
    raise([this] { Event_Disconnected(); });
}

void POP3SecureSocket::closeForFault(int code)
{
    if (!m_active || m_closing)
        return;
    m_fault = code;
    closeByUs();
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
    Command greeting;
    greeting.kind = Cmd::Greeting;
    clearInFlight();
    pushInFlight(greeting);
    resetReply();
    armReplyTimer();
    if (!m_reopening)
        raise([this] { Event_ConnectionEstablished(); });
    // Anything that came before the session was open is read now.
    onData(session);
}

void POP3SecureSocket::onClosed(quint64 session)
{
    if (session != m_session || m_closing)
        return;
    noteFailureWithCommandsAhead();
    if (m_open || m_reopening)
        finishSession();
    else
        failToConnect();
}

void POP3SecureSocket::onFailed(quint64 session)
{
    onClosed(session);
}

void POP3SecureSocket::resetReply()
{
    m_multiLine = false;
    m_line.clear();
    m_lineCut = false;
    m_lineEndsCR = false;
    // The buffer serves the next reply too, unless this one was unusually long.
    if (m_text.capacity() > kKeptTextBytes)
        m_text = QByteArray();
    else
        m_text.truncate(0);
    m_headerEnd = -1;
    m_bodyStart = -1;
    m_lastEndsCRLF = false;
    m_textHasLines = false;
    m_replyBytes = 0;
    m_replyLimit = -1;
    m_inHeader = true;
    m_headerStart = 0;
    m_bodyLines = 0;
    m_passOver = false;
}

void POP3SecureSocket::send(Command c, qint64 nowNs)
{
    if (!m_conn)
        return;
    m_idleTimer.stop();
    if (m_inFlight.isEmpty()) {
        resetReply();
        armReplyTimer();
    }
    const qsizetype before = m_outbox.size();
    if (c.kind == Cmd::Top)
        appendTop(m_outbox, c.messageNumber, c.lines);
    else
        m_outbox += c.line;
    m_outbox += "\r\n";
    m_bytesSent += m_outbox.size() - before;
    c.sentNs = nowNs;
    pushInFlight(c);
}

void POP3SecureSocket::sendNow()
{
    // While replies are being read, what their handlers ask for goes out in one write after the
    // receive (over TLS one record, sent at once rather than at the next turn of the loop).
    if (!m_reading)
        flushOutbox();
}

void POP3SecureSocket::pushInFlight(const Command& c)
{
    if (m_inFlight.isEmpty())
        m_replyLimit = -1;
    m_inFlight.append(c);
    if (c.kind != Cmd::Top)
        ++m_otherInFlight;
    if (!c.discard)
        ++(c.ahead ? m_aheadInFlight : m_askedInFlight);
}

POP3SecureSocket::Command POP3SecureSocket::popInFlight()
{
    Command c = m_inFlight.takeFirst();
    m_replyLimit = -1;
    if (c.kind != Cmd::Top)
        --m_otherInFlight;
    if (!c.discard)
        --(c.ahead ? m_aheadInFlight : m_askedInFlight);
    return c;
}

void POP3SecureSocket::clearInFlight()
{
    m_inFlight.clear();
    m_replyLimit = -1;
    m_aheadInFlight = 0;
    m_askedInFlight = 0;
    m_otherInFlight = 0;
}

void POP3SecureSocket::armReplyTimer()
{
    m_replyDeadlineNs = m_clock.nsecsElapsed() + qint64(m_limits.replyTimeoutMs) * 1000000;
    if (!m_replyTimer.isActive())
        m_replyTimer.start(m_limits.replyTimeoutMs);
}

void POP3SecureSocket::disarmReplyTimer()
{
    // The timer may run on; when it fires with nothing expected it stops.
    m_replyDeadlineNs = 0;
}

void POP3SecureSocket::flushOutbox()
{
    if (m_outbox.isEmpty())
        return;
    const QByteArray bytes = std::exchange(m_outbox, QByteArray());
    if (m_conn && m_open && !m_closing)
        m_conn->send(bytes);
}

void POP3SecureSocket::measureDepth(qint64 nowNs, qint64 replyBytes)
{
    // The bound on bytes ahead: as many commands as replies of the size seen so far fit in it.
    m_topReplyBytes += replyBytes;
    ++m_topReplies;
    const qint64 average = std::max<qint64>(m_topReplyBytes / m_topReplies, 1);
    const int byBytes = int(std::clamp<qint64>(m_limits.maxBytesAhead / average, 1, kMaxFetchAheadDepth));
    if (m_depth > byBytes)
        m_depth = byBytes;
    if (m_roundTripNs <= 0)
        return;
    // A window is as many replies as may be on the line, timed from the reply before its
    // first to its last: while the line is too short for the link, a window comes in one round
    // trip; while the server (or this client) sets the pace, in the time they take.
    if (m_windowStartNs < 0) {
        m_windowStartNs = nowNs;
        return;
    }
    if (++m_windowReplies < m_depth)
        return;
    const qint64 elapsed = std::max<qint64>(nowNs - m_windowStartNs, 1);
    // The replies a round trip carries at the rate of this window, with room to spare: when
    // that is more than are on the line, the line waits for the round trip, not for the server.
    // It grows at most twofold a window, as the rate it sees is bounded by what is on the line.
    const qint64 wanted = 2 * qint64(m_windowReplies) * m_roundTripNs / elapsed;
    if (wanted > m_depth)
        m_depth = int(std::min<qint64>({wanted, 2LL * m_depth, qint64(byBytes)}));
    m_windowStartNs = nowNs;
    m_windowReplies = 0;
}

void POP3SecureSocket::matchAhead()
{
    // The commands sent ahead and not dropped are the last ones on the line; the first of them
    // is the one the walk must ask for next to use them.
    while (m_aheadInFlight > 0) {
        Command& next = m_inFlight[m_inFlight.size() - m_aheadInFlight];
        if (m_queue.isEmpty()) {
            // The walk has had every reply it asked for and wants nothing more: what was sent
            // ahead is not wanted. (While replies it asked for are still to come, it may yet.)
            if (m_askedInFlight == 0)
                discardAhead();
            return;
        }
        const Command& head = m_queue.head();
        if (head.kind != Cmd::Top || head.messageNumber != next.messageNumber || head.lines != next.lines) {
            discardAhead();   // the walk wants something else: its replies would come after these
            return;
        }
        next.ahead = false;
        --m_aheadInFlight;
        ++m_askedInFlight;
        m_queue.dequeue();
    }
}

void POP3SecureSocket::discardAhead()
{
    for (qsizetype i = m_inFlight.size() - m_aheadInFlight; i < m_inFlight.size(); ++i)
        m_inFlight[i].discard = true;
    m_aheadInFlight = 0;
}

void POP3SecureSocket::pump()
{
    if (m_handlerDepth > 0 || !m_active || !m_open || m_closing)
        return;
    matchAhead();
    qint64 now = -1;
    const auto clock = [&] {
        if (now < 0)
            now = m_clock.nsecsElapsed();
        return now;
    };
    if (m_loggedIn && !m_queue.isEmpty()) {
        if (m_fetchAhead && !m_aheadFailed && !m_capaAsked && m_inFlight.isEmpty()
            && m_queue.head().kind == Cmd::Top) {
            // A long walk begins: once per connection, ask whether the server pipelines.
            m_capaAsked = true;
            send(Command{Cmd::Capa, QByteArrayLiteral("CAPA")}, clock());
            sendNow();
            return;
        }
        if (m_inFlight.isEmpty())
            send(m_queue.dequeue(), clock());
        if (pipelining() && m_otherInFlight == 0) {
            while (!m_queue.isEmpty() && m_queue.head().kind == Cmd::Top && m_inFlight.size() < m_depth)
                send(m_queue.dequeue(), clock());
        }
    }
    if (pipelining() && m_queue.isEmpty() && !m_inFlight.isEmpty() && m_otherInFlight == 0
        && !m_inFlight.last().discard && m_inFlight.size() <= m_depth - refillBatch()) {
        // Fetch ahead: the walk goes down one message at a time with the same line count, down
        // to the message it is expected to end at. The line is filled up again once a batch of
        // it has been answered, so that a write (a TLS record, a segment) carries many commands
        // rather than one or two, while the rest keeps the server busy.
        int number = m_inFlight.last().messageNumber;
        const int lines = m_inFlight.last().lines;
        while (number > m_aheadEnd && m_inFlight.size() < m_depth) {
            --number;
            Command c{Cmd::Top, QByteArray(), number, lines};
            c.ahead = true;
            send(c, clock());
        }
    }
    sendNow();
    if (m_inFlight.isEmpty() && !m_idleTimer.isActive())
        m_idleTimer.start(m_limits.idleTimeoutMs);
}

qint64 POP3SecureSocket::replyLimit() const
{
    if (m_inFlight.isEmpty())
        return m_limits.maxReplyBytes;
    const Command& c = m_inFlight.first();
    qint64 limit = 2LL * m_limits.maxLineBytes;   // a status line, or a capability list
    if (c.kind == Cmd::Top) {
        // What "TOP n lines" can honestly bring: the header, the empty line and the lines, each
        // line at most as long as a line may be (longer ones are cut).
        limit = m_limits.maxHeaderBytes + qint64(c.lines + 2) * (m_limits.maxLineBytes + 2);
        if (m_passOver)
            return m_limits.maxReplyBytes;   // the rest of a reply passed over, read and dropped
    }
    return std::min(limit, m_limits.maxReplyBytes);
}

void POP3SecureSocket::onData(quint64 session)
{
    if (session != m_session || !m_open || m_closing || !m_conn)
        return;
    if (m_reading) {
        m_moreData = true;   // read by the loop below, once the current bytes are done
        return;
    }
    if (m_handlerDepth > 0) {
        // Never raise an event from inside another one: read once the handler is done.
        QMetaObject::invokeMethod(this, [this, session] { onData(session); }, Qt::QueuedConnection);
        return;
    }
    m_reading = true;
    do {
        m_moreData = false;
        const QByteArray chunk = m_conn->receive();
        m_bytesReceived += chunk.size();
        consume(chunk);
        if (session != m_session)
            break;
        // Still reading: data that the write brings in (a TLS socket reads while it writes) is
        // taken by this loop, never by a call of its own.
        flushOutbox();
    } while (m_moreData && m_open && !m_closing && m_conn);
    m_reading = false;
    if (session != m_session)
        m_outbox.clear();   // commands of a connection that is gone
}

void POP3SecureSocket::consume(const QByteArray& chunk)
{
    const quint64 session = m_session;
    const char* data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    while (i < size) {
        if (m_inFlight.isEmpty())
            return;   // nothing was asked: not a reply
        const void* found = memchr(data + i, '\n', size_t(size - i));
        const qsizetype nl = found ? static_cast<const char*>(found) - data : -1;
        const qsizetype end = nl < 0 ? size : nl;
        m_replyBytes += (nl < 0 ? end : nl + 1) - i;
        if (m_replyLimit < 0)
            m_replyLimit = replyLimit();
        if (m_replyBytes > m_replyLimit) {
            const Command& current = m_inFlight.first();
            if (current.kind == Cmd::Top && m_multiLine && !m_passOver) {
                // More than the command can bring: the message is kept as far as its lines
                // were complete, and the rest of the reply is read and dropped.
                startPassOver();
                m_line.clear();
                m_lineCut = true;   // this line's rest, up to its end, goes too
            } else if (current.kind == Cmd::Top && m_passOver) {
                passOverByReopening(false);
                return;
            } else {
                // A greeting or status line (or CAPA list) over its limit. A server that cannot
                // answer CAPA (or commands sent ahead) within the limits is walked one command at
                // a time from now on, as one that lets them run out of time.
                const bool endless = m_lineCut || (nl < 0 && m_line.size() + (end - i) >= m_limits.maxLineBytes);
                noteFailureWithCommandsAhead();
                closeForFault(endless ? ErrNoLineEnd : ErrTooLarge);
                return;
            }
        }
        Flow flow;
        if (nl >= 0 && m_line.isEmpty() && !m_lineCut) {
            // The whole line is in this receive: read it where it is.
            QByteArrayView line(data + i, end - i);
            const bool endsCR = !line.isEmpty() && line.back() == '\r';
            const bool cut = line.size() > m_limits.maxLineBytes;
            if (cut)
                line = line.first(m_limits.maxLineBytes);
            else if (endsCR)
                line.chop(1);
            i = nl + 1;
            flow = lineDone(line, cut, endsCR);
        } else {
            if (end > i) {
                if (!m_lineCut) {
                    const qsizetype room = m_limits.maxLineBytes - m_line.size();
                    const qsizetype take = std::min<qsizetype>(room, end - i);
                    m_line.append(data + i, take);
                    if (take < end - i)
                        m_lineCut = true;
                }
                m_lineEndsCR = data[end - 1] == '\r';
            }
            if (nl < 0)
                return;
            i = nl + 1;
            QByteArray line = std::exchange(m_line, QByteArray());
            const bool cut = std::exchange(m_lineCut, false);
            const bool endsCR = std::exchange(m_lineEndsCR, false);
            if (!cut && endsCR && line.endsWith('\r'))
                line.chop(1);
            flow = lineDone(line, cut, endsCR);
        }
        if (flow == Flow::Stop || session != m_session || m_closing || !m_conn)
            return;
        if (flow == Flow::DropRest)
            return;   // what else came with the reply was sent before our next command: dropped
    }
}

POP3SecureSocket::Flow POP3SecureSocket::lineDone(QByteArrayView line, bool cut, bool endsCR)
{
    const Command& current = m_inFlight.first();
    if (!m_multiLine) {
        const bool positive = !line.startsWith('-');
        if (positive && (current.kind == Cmd::Top || current.kind == Cmd::Capa)) {
            m_multiLine = true;   // the lines follow, up to a "." line
            m_headerStart = m_replyBytes;
            return Flow::Go;
        }
        return replyDone(line);
    }
    if (!cut && line == ".")
        return replyDone({});
    if (m_passOver)
        return Flow::Go;   // the rest of a reply passed over
    if (line.startsWith('.'))
        line = line.sliced(1);
    const qsizetype eolSize = endsCR ? 2 : 1;
    if (current.kind == Cmd::Top) {
        if (m_inHeader) {
            if (line.isEmpty()) {
                m_inHeader = false;
            } else {
                // Counted as received, cut lines in full.
                if (m_replyBytes - m_headerStart > m_limits.maxHeaderBytes) {
                    startPassOver();   // more header than any real message has
                    return Flow::Go;
                }
            }
        } else if (++m_bodyLines > current.lines) {
            startPassOver();           // more body lines than were asked for
            return Flow::Go;
        }
    }
    if (current.discard)
        return Flow::Go;
    if (current.kind == Cmd::Top) {
        if (m_headerEnd >= 0 && !m_bodiesWanted)
            return Flow::Go;   // a body line nobody reads
        if (m_headerEnd < 0)
            noteTextLine(line, endsCR);
    }
    // (One resize and two copies: cheaper than two appends.)
    const qsizetype at = m_text.size();
    m_text.resize(at + line.size() + eolSize);
    char* out = m_text.data() + at;
    if (!line.isEmpty())
        std::memcpy(out, line.data(), size_t(line.size()));
    std::memcpy(out + line.size(), endsCR ? "\r\n" : "\n", size_t(eolSize));
    return Flow::Go;
}

void POP3SecureSocket::noteTextLine(QByteArrayView line, bool endsCR)
{
    // The line as the text will hold it: its bytes, then CR LF or LF. The header block ends at
    // the first CR LF CR LF of the text: an empty CR LF line after a line ending in CR LF (a
    // line cut at its length limit may end in a CR of its own), or an empty CR LF line first of
    // all. Found there, it is where the general rule finds it, as the text then holds CR LF.
    const bool emptyCRLF = endsCR ? line.isEmpty() : (line.size() == 1 && line.front() == '\r');
    if (emptyCRLF && (!m_textHasLines || m_lastEndsCRLF)) {
        m_headerEnd = m_textHasLines ? m_text.size() - 2 : 0;
        m_bodyStart = m_text.size() + 2;
    }
    m_lastEndsCRLF = endsCR || (!line.isEmpty() && line.back() == '\r');
    m_textHasLines = true;
}

EmailMessage POP3SecureSocket::messageOfReply() const
{
    if (m_headerEnd >= 0)
        return EmailMessage::fromText(m_text, m_headerEnd, m_bodyStart, m_headerValuesWanted, m_bodiesWanted);
    // No CR LF CR LF so far: the text was kept whole, and the general rule reads it.
    return EmailMessage::fromText(m_text, m_bodiesWanted, m_headerValuesWanted);
}

POP3SecureSocket::Flow POP3SecureSocket::replyDone(QByteArrayView statusLine)
{
    const quint64 session = m_session;
    const Command done = popInFlight();
    const bool moreExpected = !m_inFlight.isEmpty();
    const bool multiLine = m_multiLine;
    if (done.kind == Cmd::Capa || (done.kind == Cmd::Top && pipelining())) {
        const qint64 now = m_clock.nsecsElapsed();
        if (done.kind == Cmd::Capa)
            m_roundTripNs = std::max<qint64>(now - done.sentNs, 1);
        else
            measureDepth(now, m_replyBytes);
    }
    if (moreExpected)
        armReplyTimer();
    else
        disarmReplyTimer();
    if (done.discard) {
        resetReply();
        if (moreExpected)
            return Flow::Go;
        pump();   // nothing more on the line: the idle limit runs
        return Flow::DropRest;
    }
    if (done.kind == Cmd::Top && multiLine)
        handleTopReply(done);
    else if (done.kind == Cmd::Capa)
        handleCapaReply(multiLine);
    else {
        resetReply();
        handleStatusLine(done, statusLine);
    }
    if (session != m_session || m_closing || !m_conn)
        return Flow::Stop;
    return moreExpected ? Flow::Go : Flow::DropRest;
}

void POP3SecureSocket::sendLogin(Cmd kind, const QByteArray& word, const QString& value, int error)
{
    // A name or password with a line break would smuggle in a command of its own: never sent.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        raise([&] { Event_ServerError(error, QString(), 0); });
        return;
    }
    send(Command{kind, word + value.toUtf8()}, m_clock.nsecsElapsed());
    sendNow();
}

void POP3SecureSocket::handleStatusLine(const Command& done, QByteArrayView line)
{
    const bool positive = !line.startsWith('-');
    const QString text = EmailMessage::bytesToText(line.toByteArray());

    if (m_reopening && !positive) {
        // A new connection of a session that logged in before: a refusal now (a mailbox still
        // locked by the connection just closed) says nothing about the account's name or
        // password. The session ends as if the connection had been lost.
        closeByUs();
        return;
    }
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
        if (m_reopening) {
            // A new connection of a session under way: its walk goes on where it was, once a
            // STAT shows that the numbers still name the same messages.
            m_reopening = false;
            Command recount{Cmd::Stat, QByteArrayLiteral("STAT")};
            recount.recount = true;
            m_queue.prepend(recount);
            pump();
            return;
        }
        raise([&] { Event_LoginSuccessful(); });
        return;
    case Cmd::Stat: {
        if (positive) {
            // "+OK <count> <size>": the count is the second field.
            const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
            bool ok = false;
            const int count = fields.size() >= 2 ? fields[1].toInt(&ok) : 0;
            if (done.recount) {
                if (ok && count == m_sessionCount) {
                    pump();
                    return;
                }
                // Messages were deleted or delivered meanwhile (another client): the numbers the
                // walk goes on with may name other messages, and a known one in a new place
                // would end it early. The walk is cut instead, and the next check walks again.
                closeByUs();
                return;
            }
            if (ok && count >= 0) {
                m_sessionCount = count;
                raise([&] { Event_MessageCount(count); });
                return;
            }
        }
        if (done.recount) {
            closeByUs();
            return;
        }
        raise([&] { Event_ServerError(ErrOther, text, 0); });
        return;
    }
    case Cmd::Top:
        // Only a negative reply to TOP is a single line.
        raise([&] { Event_ServerError(ErrTop, text, done.messageNumber); });
        return;
    case Cmd::Capa:
    case Cmd::None:
        return;
    }
}

void POP3SecureSocket::handleTopReply(const Command& done)
{
    auto message = std::make_shared<EmailMessage>(messageOfReply());
    resetReply();
    raise([&] { Event_TopLinesRetrieved(done.messageNumber, message); });
}

void POP3SecureSocket::handleCapaReply(bool positive)
{
    m_serverPipelines = false;
    if (positive) {
        for (const QByteArray& line : m_text.split('\n')) {
            const QByteArray word = line.trimmed().split(' ').first();
            if (word.compare("PIPELINING", Qt::CaseInsensitive) == 0)
                m_serverPipelines = true;
        }
    }
    resetReply();
    pump();
}

void POP3SecureSocket::startPassOver()
{
    m_passOver = true;
    m_replyLimit = -1;
}

void POP3SecureSocket::passOverByReopening(bool late)
{
    // A late reply that has not reached the end of its header holds only what came before the
    // server stopped, which may differ at every try.
    const bool headerUnfinished = late && m_inHeader;
    const Command done = popInFlight();
    // What the walk asked for and has not had goes out again on the new connection, in order;
    // what was only sent ahead is forgotten.
    for (qsizetype i = m_inFlight.size() - 1; i >= 0; --i) {
        Command c = m_inFlight.at(i);
        if (c.ahead || c.discard)
            continue;
        m_queue.prepend(c);
    }
    auto message = done.discard
        ? std::shared_ptr<EmailMessage>()
        : std::make_shared<EmailMessage>(messageOfReply());
    // The old connection goes; the session stays open.
    m_replyTimer.stop();
    m_replyDeadlineNs = 0;
    m_idleTimer.stop();
    clearInFlight();
    m_outbox.clear();
    resetReply();
    if (m_conn) {
        m_conn->disconnect(this);
        m_conn->close();
        m_conn.release()->deleteLater();
    }
    m_open = false;
    m_loggedIn = false;
    m_capaAsked = false;
    m_serverPipelines = false;
    m_reopening = true;
    const quint64 session = ++m_session;
    m_readBefore = false;
    if (late) {
        // The server's fault is said first (the handler tells it once), the message follows.
        raise([&] { Event_ServerError(ErrTimeout, QString(), done.messageNumber); });
        if (session != m_session || !m_active || m_closing)
            return;
    }
    if (message) {
        m_headerUnfinished = headerUnfinished;
        raise([&] { Event_TopLinesRetrieved(done.messageNumber, message); });
        m_headerUnfinished = false;
    }
    if (session != m_session || !m_active || m_closing)
        return;   // the handler ended the session
    if (m_queue.isEmpty()) {
        closeByUs();   // nothing more was asked
        return;
    }
    // The new connection for a message read in an earlier session is not counted, unless its
    // reply was late: each of those holds the session for a whole reply time limit, so they
    // always count, and a session waits out at most kMaxReopens + 1 of them.
    const bool readBefore = std::exchange(m_readBefore, false) && !late;
    if (!readBefore && ++m_reopens > kMaxReopens) {
        closeForFault(late ? ErrTimeout : ErrTooLarge);
        return;
    }
    ++m_connections;
    openConnection(session);
}

void POP3SecureSocket::noteFailureWithCommandsAhead()
{
    // One command at a time never has more than one on the line. A CAPA left unanswered counts
    // too: a server that chokes on it would otherwise cut every long walk before its first TOP.
    if (m_inFlight.size() > 1 || (!m_inFlight.isEmpty() && m_inFlight.first().kind == Cmd::Capa))
        m_aheadFailed = true;
}
