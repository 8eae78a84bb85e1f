/*
 * Provides both ends of a POP3 conversation for tests: a server that answers from messages in
 * memory, a proxy that adds delay, mailboxes written straight into a Dovecot mail folder, and a
 * client that logs its events. In the scripted server, incoming bytes are cut into lines, onLine
 * picks an answer, and reply sends it at once, late or in small slices. The client's script
 * methods chain callbacks so that each event issues the next command. Sockets and timers depend on
 * the Qt event loop, so a test has to keep it turning, which waitUntil does while it polls.
 */
#include "Pop3TestKit.h"

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace pop3test {

// The condition is checked before any event is handled, so one that already holds returns at once.
// It is checked a last time at the deadline, so a change at the final moment still counts.
bool waitUntil(const std::function<bool()>& cond, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns immediately when nothing is pending, so this short sleep keeps the
        // loop from using a whole processor core.
        if (!cond())
            QThread::usleep(500);
    }
    return true;
}

// ---------------------------------------------------------------- scripted server

ScriptedServer::ScriptedServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onConnection);
    // Port 0 lets the system choose a free port, so servers can run side by side; the loopback
    // address keeps them off the network.
    m_server.listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer()
{
    // The flag is set and the handlers are cut before abort, because abort can emit disconnected
    // at once and these closes must not count as the client's.
    m_closing = true;
    for (QTcpSocket* c : m_clients) {
        c->disconnect(this);
        c->abort();
        c->deleteLater();
    }
}

// Sockets stay in m_clients after they close, so the state has to be checked; the length of the
// list would count old connections too.
int ScriptedServer::openConnections() const
{
    int n = 0;
    for (QTcpSocket* c : m_clients)
        if (c->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void ScriptedServer::dropAll()
{
    for (QTcpSocket* c : m_clients)
        if (c->state() == QAbstractSocket::ConnectedState) {
            // Cutting the handlers first keeps this close out of closedByClient and stops further
            // commands from being read. disconnectFromHost still sends what is waiting to be
            // written, which abort would throw away.
            c->disconnect(this);
            c->disconnectFromHost();
        }
}

void ScriptedServer::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* c = m_server.nextPendingConnection()) {
        ++connections;
        m_clients.append(c);
        connect(c, &QTcpSocket::readyRead, this, [this, c] {
            // Each socket has its own buffer, since a command may arrive in pieces; an unfinished
            // line stays there until the next read.
            QByteArray& buf = m_buffers[c];
            buf += c->readAll();
            qsizetype nl;
            int lines = 0;
            for (qsizetype at = 0; (at = buf.indexOf('\n', at)) >= 0; ++at)
                ++lines;
            // Shows whether the client sends commands ahead without waiting: "TOP 3 20" and "TOP 2
            // 20" arriving in one read append a 2.
            if (lines > 0)
                commandsPerRead.append(lines);
            while ((nl = buf.indexOf('\n')) >= 0) {
                QByteArray line = buf.left(nl);
                buf.remove(0, nl + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                commands.append(line);
                // Commands are counted as unanswered only in delayed mode, where writeDueReplies
                // takes them off again. The count rises before the comparison, so the current
                // command is included.
                if (replyDelayMs > 0)
                    maxOutstanding = std::max(maxOutstanding, ++m_outstanding);
                onLine(c, line);
                // The answer may have closed the connection, and the lines still in the buffer
                // must then get no reply.
                if (c->state() != QAbstractSocket::ConnectedState)
                    return;
            }
        });
        connect(c, &QTcpSocket::disconnected, this, [this] {
            if (!m_closing)
                ++closedByClient;
        });
        if (!silent)
            reply(c, greeting);
    }
}

// Builds the reply to TOP: the header with its blank line, then up to lineCount body lines. With
// the body lines "a", ".b" and "c" and a count of 2, the body part is "a", "..b" and then the
// closing ".". A message without a blank line is sent whole, whatever the count.
QByteArray ScriptedServer::topReply(const QByteArray& message, int lineCount)
{
    const qsizetype blank = message.indexOf("\r\n\r\n");
    QByteArray text;
    if (blank < 0) {
        text = message;
    } else {
        text = message.left(blank + 4);
        const QList<QByteArray> body = message.mid(blank + 4).split('\n');
        for (int i = 0; i < body.size() && i < lineCount; ++i) {
            // Splitting text that ends in a newline leaves an empty last piece. It is no line, and
            // without this check a large count would add an extra blank line.
            if (i == body.size() - 1 && body[i].isEmpty())
                break;
            text += body[i];
            text += body[i].endsWith('\r') ? "\n" : "\r\n";
        }
    }
    // The closing dot is recognised only at the start of a line, so the text must end with a line
    // break.
    if (!text.endsWith("\r\n"))
        text += "\r\n";
    QByteArray out = "+OK\r\n";
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();   // the empty piece after the final LF
    for (const QByteArray& line : lines) {
        // POP3 doubles a leading dot, so that a body line of a single "." is not taken for the end
        // of the reply.
        if (line.startsWith('.'))
            out += '.';
        out += line + '\n';
    }
    out += ".\r\n";
    return out;
}

void ScriptedServer::onLine(QTcpSocket* c, const QByteArray& line)
{
    // The hook sees every line first, even on a silent server, and returns true when it has dealt
    // with the line. Next come silent, then the fixed answers in replyFor, and last the built-in
    // commands.
    if (hook && hook(c, line))
        return;
    if (silent)
        return;
    const QByteArray verb = line.split(' ').first().toUpper();
    if (replyFor.contains(verb)) {
        reply(c, replyFor.value(verb));
        return;
    }
    // Takes everything after the first space, so a password with spaces stays in one piece.
    const QByteArray arg = line.mid(verb.size() + 1);
    if (verb == "USER") {
        reply(c, "+OK\r\n");
    } else if (verb == "PASS") {
        reply(c, arg == pass.toUtf8() ? "+OK Logged in.\r\n" : "-ERR [AUTH] Authentication failed.\r\n");
    } else if (verb == "STAT") {
        qsizetype size = 0;
        for (const QByteArray& m : messages)
            size += m.size();
        // Gives the number of messages and their total size: two messages of 100 and 250 bytes
        // yield "+OK 2 350".
        reply(c, "+OK " + QByteArray::number(messages.size()) + ' ' + QByteArray::number(size) + "\r\n");
    } else if (verb == "CAPA" && !capabilities.isEmpty()) {
        QByteArray out = "+OK Capability list follows\r\n";
        for (const QByteArray& cap : capabilities)
            out += cap + "\r\n";
        reply(c, out + ".\r\n");
    } else if (verb == "TOP") {
        const QList<QByteArray> parts = line.split(' ');
        // A missing or unreadable number becomes 0 and is refused below, while a missing line
        // count becomes 0 and asks for the header alone.
        const int n = parts.value(1).toInt();
        const int lineCount = parts.value(2).toInt();
        if (n < 1 || n > messages.size())
            reply(c, "-ERR There's no message " + parts.value(1) + ".\r\n");
        else
            reply(c, topReply(messages[n - 1], lineCount));
    } else {
        // CAPA also ends here when no capabilities are set, which imitates a server that does not
        // know the command.
        reply(c, "-ERR Unknown command\r\n");
    }
}

void ScriptedServer::reply(QTcpSocket* c, QByteArray bytes)
{
    // Done before the ways of sending part, so bare LF line ends combine with delayed and sliced
    // replies. A delay takes precedence over slicing.
    if (lfOnly)
        bytes.replace("\r\n", "\n");
    if (replyDelayMs > 0) {
        if (!m_clock.isValid())
            m_clock.start();
        QList<Delayed>& queue = m_delayed[c];
        const qint64 now = m_clock.elapsed();
        qint64 due = now + replyDelayMs;
        // Makes replies wait for one another. With a delay of 50 ms and three commands arriving
        // together, they are due after 50, 100 and 150 ms; without this all three are due after
        // 50.
        if (oneAtATime && !queue.isEmpty())
            due = std::max(due, queue.last().due + replyDelayMs);
        queue.append({due, bytes});
        QTimer::singleShot(int(due - now), Qt::PreciseTimer, &m_streams, [this, c] { writeDueReplies(c); });
        return;
    }
    if (dribbleBytes <= 0) {
        c->write(bytes);
        return;
    }
    QByteArray& outbox = m_outboxes[c];
    // A non-empty outbox means that a timer is already emptying it, so new bytes only join the
    // queue and keep their order.
    const bool idle = outbox.isEmpty();
    outbox += bytes;
    if (!idle)
        return;
    auto* timer = new QTimer(&m_streams);
    QObject::connect(timer, &QTimer::timeout, &m_streams, [this, c, timer] {
        QByteArray& box = m_outboxes[c];
        if (box.isEmpty() || c->state() != QAbstractSocket::ConnectedState) {
            box.clear();
            timer->deleteLater();
            timer->stop();
            return;
        }
        c->write(box.left(dribbleBytes));
        // Hands each slice to the system at once; otherwise slices could gather in Qt's buffer and
        // leave as one.
        c->flush();
        box.remove(0, std::min<qsizetype>(dribbleBytes, box.size()));
    });
    timer->start(1);
}

void ScriptedServer::writeDueReplies(QTcpSocket* c)
{
    if (!m_clients.contains(c))
        return;
    QList<Delayed>& queue = m_delayed[c];
    const qint64 now = m_clock.elapsed();
    // Sends everything that is due, from the front, so replies keep their order even if timers
    // fire close together. A later timer may then find nothing left to do.
    while (!queue.isEmpty() && queue.first().due <= now) {
        const QByteArray bytes = queue.takeFirst().bytes;
        if (c->state() == QAbstractSocket::ConnectedState)
            c->write(bytes);
        // The greeting goes through the same queue but answers no command, so the count must not
        // drop below zero.
        if (m_outstanding > 0)
            --m_outstanding;
    }
}

// Sends a reply of any length, asking next for the piece at the given offset until it returns an
// empty one. Later bytesWritten signals ask again at that same offset, so next must keep returning
// empty there. The bytes bypass reply, so neither delay, slicing nor LF conversion applies.
void ScriptedServer::stream(QTcpSocket* c, std::function<QByteArray(qint64)> next)
{
    // The offset is shared because connect stores its own copy of pump, and that copy has to
    // continue where the direct call stopped.
    auto offset = std::make_shared<qint64>(0);
    auto pump = [c, next, offset] {
        // Keep a little more than the socket takes at once in Qt's buffer, never the reply.
        while (c->state() == QAbstractSocket::ConnectedState && c->bytesToWrite() < 256 * 1024) {
            const QByteArray piece = next(*offset);
            if (piece.isEmpty())
                return;
            *offset += piece.size();
            c->write(piece);
        }
    };
    QObject::connect(c, &QTcpSocket::bytesWritten, &m_streams, pump);
    // The first call has to be made by hand, since bytesWritten comes only after something was
    // written.
    pump();
}

// ---------------------------------------------------------------- slow link

LatencyProxy::LatencyProxy(quint16 target, int roundTripMs) : m_halfMs(roundTripMs / 2)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this, target] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // The client socket owns its upstream partner, so both are deleted together.
            auto* upstream = new QTcpSocket(client);
            upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            upstream->connectToHost(QHostAddress::LocalHost, target);
            forward(client, upstream);
            forward(upstream, client);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

void LatencyProxy::forward(QTcpSocket* from, QTcpSocket* to)
{
    connect(from, &QTcpSocket::readyRead, to, [this, from, to] {
        const QByteArray bytes = from->readAll();
        // Each chunk gets its own timer, so chunks overlap in flight: this adds delay but does not
        // limit the rate. An odd round trip is rounded down, so 25 ms gives 12 each way.
        QTimer::singleShot(m_halfMs, Qt::PreciseTimer, to, [to, bytes] {
            // Bytes may be due before the upstream connection is made; QTcpSocket keeps them until
            // then.
            if (to->state() == QAbstractSocket::ConnectedState || to->state() == QAbstractSocket::ConnectingState)
                to->write(bytes);
        });
    });
}

// ---------------------------------------------------------------- Dovecot mailbox

namespace {

void chownNobody(const QString& path)
{
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    // Changing the owner normally needs root rights. A failure is ignored, and the files then keep
    // the owner they were created with.
    if (pw && gr)
        [[maybe_unused]] int r = ::chown(QFile::encodeName(path).constData(), pw->pw_uid, gr->gr_gid);
}

} // namespace

// Returns a box without user, password or folder when the environment variables are missing or a
// step fails, so the caller has to check before using it. The folders are made before the user is
// added to the users file, so a user that can log in already has a mailbox.
DovecotMailbox DovecotMailbox::create(const QString& passwordEnd)
{
    DovecotMailbox box;
    const auto usersFile = testenv::var("TEST_POP3_USERS_FILE");
    const auto home = testenv::var("TEST_POP3_HOME");
    if (!usersFile || !home)
        return box;
    // A random id gives each box its own user, so tests that share one server and users file do
    // not see each other's mail.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString user = QStringLiteral("lb") + id;
    const QString password = QStringLiteral("pw-") + id + passwordEnd;
    const QString userHome = *home + QLatin1Char('/') + user;
    const QString maildir = userHome + QStringLiteral("/Maildir");
    for (const char* sub : {"new", "cur", "tmp"})
        if (!QDir().mkpath(maildir + QLatin1Char('/') + QLatin1String(sub)))
            return box;
    for (const QString& p : {userHome, maildir, maildir + "/new", maildir + "/cur", maildir + "/tmp"})
        chownNobody(p);
    QFile f(*usersFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return box;
    f.write((user + QStringLiteral(":{PLAIN}") + password + QLatin1Char('\n')).toUtf8());
    f.close();
    // Dovecot looks at the users file at most once per second of its clock: a lookup in the
    // second of this change may not see the new user yet. Wait for the next second to begin.
    const qint64 written = QDateTime::currentSecsSinceEpoch();
    waitUntil([written] { return QDateTime::currentSecsSinceEpoch() > written; }, 3000);
    box.m_user = user;
    box.m_password = password;
    box.m_maildir = maildir;
    return box;
}

// Follows the Maildir way of delivery: the message is written in tmp and then renamed into new, so
// the server never sees a partial file. The owner is changed before the rename for the same
// reason. Returns the path in new, or an empty string on failure.
QString DovecotMailbox::deliver(const QByteArray& message) const
{
    static int counter = 0;
    // The second, a running counter and the process id together keep names apart, even for several
    // messages within one second or from parallel test processes.
    const QString name = QStringLiteral("%1.M%2P%3.lumbrel-test")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(++counter, 6, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid());
    const QString tmp = m_maildir + "/tmp/" + name;
    const QString dst = m_maildir + "/new/" + name;
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(message);
    f.close();
    chownNobody(tmp);
    if (!QFile::rename(tmp, dst))
        return {};
    return dst;
}

int DovecotMailbox::remove(const QByteArray& marker) const
{
    int n = 0;
    // Both folders are searched because a server moves messages from new to cur once it has seen
    // them.
    for (const char* sub : {"new", "cur"}) {
        QDirIterator it(m_maildir + QLatin1Char('/') + QLatin1String(sub), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(marker)) {
                f.close();
                if (QFile::remove(path))
                    ++n;
            }
        }
    }
    return n;
}

QByteArray makeMessage(const QByteArray& from, const QByteArray& subject, const QByteArray& body,
                       const QByteArray& extraHeaders)
{
    QByteArray m = "Return-Path: <sender@example.org>\r\n";
    m += "From: " + from + "\r\n";
    m += "To: someone@example.net\r\n";
    m += "Subject: " + subject + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + "@example.org>\r\n";
    // Extra headers must bring their own CRLF at the end, because the blank line that closes the
    // header follows directly.
    m += extraHeaders;
    m += "\r\n";
    m += body;
    return m;
}

// ---------------------------------------------------------------- recording client

void RecordingClient::Event_ConnectionEstablished()
{
    // As in the other events, the log entry is made before the callback runs, so entries that the
    // callback sets off come after it.
    log << QStringLiteral("established");
    if (onEstablished)
        onEstablished();
}

void RecordingClient::Event_LoginSuccessful()
{
    log << QStringLiteral("login");
    if (onLogin)
        onLogin();
}

void RecordingClient::Event_MessageCount(int count)
{
    log << QStringLiteral("count %1").arg(count);
    if (onCount)
        onCount(count);
}

void RecordingClient::Event_TopLinesRetrieved(int n, std::shared_ptr<EmailMessage> m)
{
    // (A message whose reply stopped before the end of its header says so.)
    log << QStringLiteral("top %1").arg(n) + (HeaderUnfinished() ? QStringLiteral(" header unfinished") : QString());
    // messages and walked grow together, so the same index in both refers to the same reply.
    messages.append(m);
    walked.append(n);
    deepest = std::max(deepest, FetchAheadDepth());
    if (onTop)
        onTop(n, m);
}

void RecordingClient::Event_Disconnected()
{
    log << QStringLiteral("disconnected");
    // Recorded before the callback, which might connect again and so change the answer.
    connectedDuringDisconnected = IsConnected();
    if (onDisconnected)
        onDisconnected();
}

void RecordingClient::Event_ServerError(int code, const QString&, int n)
{
    log << QStringLiteral("error %1 %2").arg(code).arg(n);
    if (onError)
        onError(code);
}

// Sets up the chain of login, count and retrieval; the highest number is the newest message, so
// the mailbox must hold at least one. Without endAfterTop the connection stays open after the
// reply.
void RecordingClient::scriptTopOfNewest(bool endAfterTop)
{
    onLogin = [this] { CountMessages(); };
    onCount = [this](int n) { RetrieveLines(n, 20); };
    if (endAfterTop)
        onTop = [this](int, std::shared_ptr<EmailMessage>) { Disconnect(); };
}

// Walks from the newest message down to 1, asking for the next only when the last has been
// delivered. With 3 messages it retrieves 3, 2 and 1 and then disconnects.
void RecordingClient::scriptWholeWalk(bool fetchAhead)
{
    onLogin = [this] { CountMessages(); };
    onCount = [this, fetchAhead](int n) {
        setFetchAhead(fetchAhead);
        RetrieveLines(n, 20);
    };
    onTop = [this](int n, std::shared_ptr<EmailMessage>) {
        if (n > 1)
            RetrieveLines(n - 1, 20);
        else
            Disconnect();
    };
}

void RecordingClient::pointAt(quint16 port, bool secure, const QString& user, const QString& pass)
{
    setAddress(QStringLiteral("127.0.0.1"));
    setPort(port);
    setSecure(secure);
    username = user;
    password = pass;
}

// Expects each subject to be the message's own number, so the test must fill the mailbox that way:
// for 3 messages the walk gives "3", "2", "1". The size is checked first, since the loop indexes
// messages by the length of walked.
void RecordingClient::expectWholeWalkInOrder(int newest) const
{
    ASSERT_EQ(walked.size(), newest);
    for (qsizetype i = 0; i < walked.size(); ++i) {
        ASSERT_EQ(walked[i], newest - i) << "replies in the order of the walk";
        ASSERT_EQ(messages[i]->Subject, QString::number(newest - i));
    }
}

// Searches the whole log, so an event that has already happened ends the wait at once. Only the
// beginning is compared: "top 1" also matches "top 12".
bool RecordingClient::waitFor(const QString& prefix, int ms)
{
    return waitUntil([&] {
        for (const QString& e : log)
            if (e.startsWith(prefix))
                return true;
        return false;
    }, ms);
}

} // namespace pop3test
