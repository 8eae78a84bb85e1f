/*
 * Runs a D-Bus session bus of the test program's own and puts a fake notification service on it.
 * The bus is started once per process and its address kept; servers and impostors connect to that
 * address, so the bus must be up before one is built. The service object lives on a thread of its
 * own and records calls under a mutex, while tests read copies of those records. Signals go out
 * over the service's connection or an impostor's, through one shared helper.
 */
#include "FakeNotifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

namespace notifytest {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The folder holds the daemon's configuration and socket, so it has to stay as long as the daemon
// runs. tried stays set after a failed start too: later calls report the same error without
// waiting again.
struct BusState {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> daemon;
    QString address;
    QString error;
    QString serviceDir;
    bool tried = false;
};

BusState& bus()
{
    static BusState state;
    return state;
}

// Stops the daemon when the test program ends (after every test, before the QApplication goes).
class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        auto& b = bus();
        if (b.daemon) {
            b.daemon->kill();
            b.daemon->waitForFinished(2000);
            b.daemon.reset();
        }
    }
};
// Registered while statics are initialised, before the tests run; googletest owns the object and
// deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Qt keeps connections by name, and connecting under a name in use gives the existing connection.
// The random part keeps two fakes from sharing one.
QString newConnectionName(const char* what)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace

// Only the first call starts anything; later ones repeat its outcome. On success
// DBUS_SESSION_BUS_ADDRESS points to the new bus, which affects only connections opened
// afterwards, so call this before the program under test connects.
bool startPrivateSessionBus(QString* why)
{
    auto& b = bus();
    if (!b.tried) {
        b.tried = true;
        b.dir = std::make_unique<QTemporaryDir>();
        // The same configuration as the test services' bus: no service folders, so nothing
        // is ever started on demand, and a socket in our own folder.
        const QString config = b.dir->filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            // A folder given to setPrivateBusServiceDir() adds a servicedir entry, and then the
            // daemon can start the services described there. Both values go into one arg() call,
            // so a percent sign and digit in the first is not taken for a placeholder.
            file.write(QStringLiteral(
                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>%2</busconfig>\n")
                           .arg(b.dir->path(),
                                b.serviceDir.isEmpty() ? QString()
                                                       : QStringLiteral("<servicedir>%1</servicedir>").arg(b.serviceDir))
                           .toUtf8());
            file.close();
        }
        b.daemon = std::make_unique<QProcess>();
        b.daemon->setProcessChannelMode(QProcess::SeparateChannels);
        // Without forking the daemon stays the direct child of this QProcess, so kill() at the end
        // reaches it. The address comes on standard output, which is why the channels are kept
        // separate.
        b.daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
        if (!b.daemon->waitForStarted(5000)) {
            b.error = QStringLiteral("dbus-daemon does not start");
        } else {
            const QDeadlineTimer deadline(10000);
            QByteArray out;
            // The address may arrive in pieces, so reading goes on to the line end. If the
            // deadline passes first, indexOf gives -1 and left(-1) an empty array: half an address
            // counts as none.
            while (!out.contains('\n') && !deadline.hasExpired()) {
                b.daemon->waitForReadyRead(100);
                out += b.daemon->readAllStandardOutput();
            }
            b.address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
            if (b.address.isEmpty())
                b.error = QStringLiteral("dbus-daemon printed no address");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", b.address.toUtf8());
        }
    }
    if (why)
        *why = b.error;
    return !b.address.isEmpty();
}

QString privateBusAddress() { return bus().address; }

// Works only before the first start. After that it changes nothing and is true only if the bus was
// made with this same folder.
bool setPrivateBusServiceDir(const QString& folder)
{
    BusState& b = bus();
    if (b.tried)
        return b.serviceDir == folder;   // the bus of this process is made already
    b.serviceDir = folder;
    return true;
}

QStringList FakeNotificationsObject::GetCapabilities()
{
    QMutexLocker lock(&mutex);
    ++capabilityQuestions;
    return capabilities;
}

// In Qt D-Bus the return value is the first value of the reply and the reference parameters follow
// in order.
QString FakeNotificationsObject::GetServerInformation(QString& vendor, QString& version,
                                                      QString& specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

uint FakeNotificationsObject::Notify(const QString& appName, uint replacesId, const QString& icon,
                                     const QString& summary, const QString& body,
                                     const QStringList& actions, const QVariantMap& hints,
                                     int timeout)
{
    int delay = 0;
    {
        // The lock is dropped before the sleep, so a test can still read the records during a slow
        // answer. The call itself is recorded only after the delay.
        QMutexLocker lock(&mutex);
        delay = answerDelayMs;
    }
    if (delay > 0)
        QThread::msleep(delay);   // the service's own thread is busy meanwhile, as a slow one is
    QMutexLocker lock(&mutex);
    // Every call gets a new id, even one with replacesId set; the entry it replaces stays in the
    // list.
    const uint id = nextId++;
    calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout, id});
    return id;
}

// Only notes the id, which takes the entry out of shown(); no NotificationClosed signal follows by
// itself.
void FakeNotificationsObject::CloseNotification(uint id)
{
    QMutexLocker lock(&mutex);
    closed.append(id);
}

FakeNotificationServer::FakeNotificationServer(bool bodyMarkup, bool takeOver)
    : m_connectionName(newConnectionName("fake-notifications"))
{
    m_object = new FakeNotificationsObject;
    if (bodyMarkup)
        m_object->capabilities.append(QStringLiteral("body-markup"));
    QDBusConnection conn = QDBusConnection::connectToBus(privateBusAddress(), m_connectionName);
    // Register before moving the object to its thread; calls are then served there while the
    // program under test blocks in its own thread.
    conn.registerObject(kPath, m_object, QDBusConnection::ExportAllSlots);
    m_object->moveToThread(&m_thread);
    m_thread.start();
    if (conn.isConnected()) {
        // The name is claimed last, when the object is ready to answer whoever finds it. Without
        // takeOver a name already owned makes this fail at once instead of queueing. With it, the
        // takeover works only if the owner allows replacement, as these fakes do.
        const auto reply = conn.interface()->registerService(
            kService,
            takeOver ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::AllowReplacement);
        m_serving = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
}

FakeNotificationServer::~FakeNotificationServer()
{
    // Must come first: a thread still held by hang() would never handle quit(), and wait() would
    // not return.
    release();
    {
        // The block ends this handle before disconnectFromBus, since Qt keeps a connection open
        // while a handle to it exists.
        QDBusConnection conn(m_connectionName);
        conn.unregisterService(kService);
        conn.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
    // Only after the thread has ended, so no call can still be running in the object.
    delete m_object;
}

void FakeNotificationServer::setAnswerDelay(int ms)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->answerDelayMs = ms;
}

int FakeNotificationServer::capabilityQuestions() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->capabilityQuestions;
}

// Holds up the service's thread with a queued function that waits on a semaphore; calls that come
// in behind it get no answer until release(). The function has its own share of the semaphore,
// which therefore outlives the reset in release().
void FakeNotificationServer::hang()
{
    if (m_hung)
        return;
    m_hung = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_object, [hung = m_hung] { hung->acquire(); }, Qt::QueuedConnection);
}

// Also right when the queued function has not run yet: the semaphore keeps the permit and
// acquire() then passes straight through.
void FakeNotificationServer::release()
{
    if (m_hung)
        m_hung->release();
    m_hung.reset();
}

QString FakeNotificationServer::uniqueName() const
{
    return QDBusConnection(m_connectionName).baseService();
}

QList<NotifyCall> FakeNotificationServer::calls() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->calls;
}

QList<uint> FakeNotificationServer::closed() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->closed;
}

// Both lists are read under one lock, so no call can slip in between them, as it could with
// calls() followed by closed().
QList<NotifyCall> FakeNotificationServer::shown() const
{
    QMutexLocker lock(&m_object->mutex);
    QList<NotifyCall> shown;
    for (const NotifyCall& c : m_object->calls)
        if (!m_object->closed.contains(c.id))
            shown.append(c);
    return shown;
}

// Looks through all recorded calls, so a notification closed since still counts.
bool FakeNotificationServer::posted(const QString& summary, const QString& bodyStart) const
{
    for (const auto& c : calls())
        if (c.summary == summary && c.body.startsWith(bodyStart))
            return true;
    return false;
}

namespace {
// Sends the signal, then waits for a reply of the bus daemon on the same connection: the daemon
// handles a connection's messages in order, so by then it has passed the signal on, and anything
// sent to the program later, from any connection, reaches it after the signal.
void sendSignal(const QString& connectionName, const QString& member, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createSignal(kPath, kService, member);
    message.setArguments(args);
    QDBusConnection connection(connectionName);
    connection.send(message);
    // The reply's content does not matter. If none comes within 5 s the function returns all the
    // same, and the order is then not assured.
    connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("GetId")),
                    QDBus::Block, 5000);
}
} // namespace

void FakeNotificationServer::sendActionInvoked(uint id, const QString& key)
{
    // The types in the list decide the signature on the bus: uint and QString go out as "us",
    // where an int would go out as "i".
    sendSignal(m_connectionName, QStringLiteral("ActionInvoked"), {id, key});
}

void FakeNotificationServer::sendNotificationClosed(uint id, uint reason)
{
    sendSignal(m_connectionName, QStringLiteral("NotificationClosed"), {id, reason});
}

// Connects without claiming the service name, so its signals match the real ones in path,
// interface and member and differ only in the sender.
ImpostorSender::ImpostorSender() : m_connectionName(newConnectionName("impostor"))
{
    QDBusConnection::connectToBus(privateBusAddress(), m_connectionName);
}

ImpostorSender::~ImpostorSender() { QDBusConnection::disconnectFromBus(m_connectionName); }

void ImpostorSender::sendActionInvoked(uint id, const QString& key)
{
    sendSignal(m_connectionName, QStringLiteral("ActionInvoked"), {id, key});
}

void ImpostorSender::sendNotificationClosed(uint id, uint reason)
{
    sendSignal(m_connectionName, QStringLiteral("NotificationClosed"), {id, reason});
}

} // namespace notifytest
