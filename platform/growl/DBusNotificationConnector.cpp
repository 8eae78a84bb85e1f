// The notification connector library: the freedesktop notification service on the D-Bus
// session bus (org.freedesktop.Notifications) behind the NotificationConnector interface.
#include "growl/NotificationConnector.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QTimer>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kCallTimeoutMs = 5000;     // a post or a question to the service: its answer at most this late
constexpr int kLaunchTimeoutMs = 3000;   // starting the service on demand
constexpr uint kClosedExpired = 1;
constexpr int kMaxPendingPosts = 64;     // posts waiting for the service at once; more are dropped

struct Waiting {
    NotificationConnector::Post post;
    std::function<void(quint32)> delivered;
    QString owner;   // the owner of the service name when it was posted
};

class DBusNotificationConnector : public QObject, public NotificationConnector {
    Q_OBJECT
public:
    explicit DBusNotificationConnector(const QDBusConnection& bus)
        : m_bus(bus), m_watcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange)
    {
        connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &DBusNotificationConnector::ownerChanged);
        // Signals are taken from any sender here and checked against the name's owner in the
        // slots, so a signal of the same shape from another connection does nothing.
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString, QDBusMessage)));
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint, QDBusMessage)));
    }

    void setEvents(Events events) override { m_events = std::move(events); }

    bool IsInstalled() override
    {
        if (IsRunning())
            return true;
        auto* bus = m_bus.interface();
        if (!bus)
            return false;
        const QDBusReply<QStringList> names = bus->activatableServiceNames();
        return names.isValid() && names.value().contains(kService);
    }

    bool IsRunning() override { return !currentOwner().isEmpty(); }

    bool LaunchIfInstalled() override
    {
        if (IsRunning())
            return true;
        if (!IsInstalled())
            return false;
        QDBusMessage start = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
        start << kService << uint(0);
        m_bus.call(start, QDBus::Block, kLaunchTimeoutMs);
        return IsRunning();
    }

    QString ApplicationName() const override { return m_appName; }
    void setApplicationName(const QString& name) override { m_appName = name; }
    void SetDefaultNotificationArray(const QStringList& names) override { m_default = names; }
    void SetAllNotificationArray(const QStringList& names) override { m_all = names; }
    QStringList DefaultNotifications() const override { return m_default; }
    QStringList AllNotifications() const override { return m_all; }
    bool Register() override
    {
        m_registered = true;
        return true;
    }
    bool IsRegistered() const override { return m_registered; }

    void PostNotification(const Post& post, std::function<void(quint32)> delivered) override
    {
        const QString owner = currentOwner();
        if (owner.isEmpty()) {
            finishLater(std::move(delivered), 0);
            return;
        }
        if (m_waiting.size() + m_inFlight >= kMaxPendingPosts) {
            // A service that takes posts and never answers: do not pile them up.
            std::fprintf(stderr, "lumbrel: notification \"%s\" dropped: the notification service has not "
                                 "answered %d earlier ones\n",
                         qPrintable(post.title), int(m_waiting.size() + m_inFlight));
            finishLater(std::move(delivered), 0);
            return;
        }
        m_waiting.append({post, std::move(delivered), owner});
        if (owner == m_capsOwner)
            sendWaiting();
        else
            askCapabilities(owner);
    }

    void WaitForPosts(int ms) override
    {
        // Sleeps until an answer (or the deadline) wakes the event loop: no busy waiting.
        bool expired = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [&expired] { expired = true; });
        deadline.start(std::max(0, ms));
        while ((m_inFlight > 0 || !m_waiting.isEmpty() || m_capsAsked) && !expired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

private slots:
    void ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        if (!oldOwner.isEmpty()) {
            // Posts of a server that went away can no longer be clicked.
            for (auto it = m_posted.begin(); it != m_posted.end();) {
                if (it.value() == oldOwner) {
                    m_clicked.remove(it.key());
                    it = m_posted.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (oldOwner.isEmpty() && !newOwner.isEmpty() && m_events.launched)
            m_events.launched();
    }

    void actionInvoked(uint id, const QString& key, const QDBusMessage& message)
    {
        if (key != kDefaultAction || !isOurs(id, message))
            return;
        m_clicked.insert(id);
        if (m_events.clicked)
            m_events.clicked(id);
    }

    void notificationClosed(uint id, uint reason, const QDBusMessage& message)
    {
        if (!isOurs(id, message))
            return;
        const bool clicked = m_clicked.remove(id);
        m_posted.remove(id);
        if (reason == kClosedExpired && !clicked && m_events.timedOut)
            m_events.timedOut(id);
    }

private:
    QString currentOwner()
    {
        auto* bus = m_bus.interface();
        if (!bus)
            return {};
        const QDBusReply<QString> owner = bus->serviceOwner(kService);
        return owner.isValid() ? owner.value() : QString();
    }

    // A signal counts only for an id this connector posted, sent by the server that took
    // that post, while it still owns the service name.
    bool isOurs(uint id, const QDBusMessage& message)
    {
        const auto it = m_posted.constFind(id);
        if (it == m_posted.constEnd() || message.service() != it.value())
            return false;
        return currentOwner() == message.service();
    }

    // The capabilities are asked once per owner of the service name, without waiting; posts
    // wait for the answer (whether the body is markup decides how it is written).
    void askCapabilities(const QString& owner)
    {
        if (m_capsAsked && m_capsAskedOf == owner)
            return;
        m_capsAsked = true;
        m_capsAskedOf = owner;
        QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, owner] {
            watcher->deleteLater();
            if (!m_capsAsked || m_capsAskedOf != owner)
                return;   // a newer owner is being asked
            m_capsAsked = false;
            const QDBusMessage reply = watcher->reply();
            m_capsOwner = owner;
            // Unknown capabilities: escaping is the safe side, and the owner is not asked again.
            m_bodyMarkup = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
                || reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
            if (reply.type() != QDBusMessage::ReplyMessage)
                std::fprintf(stderr, "lumbrel: the notification service's capabilities could not be read (%s)\n",
                             qPrintable(reply.errorMessage()));
            sendWaiting();
        });
    }

    void sendWaiting()
    {
        while (!m_waiting.isEmpty()) {
            Waiting w = m_waiting.takeFirst();
            if (w.owner != m_capsOwner) {
                // The service changed hands meanwhile: ask the new owner first.
                m_waiting.prepend(std::move(w));
                askCapabilities(m_waiting.first().owner);
                return;
            }
            send(w);
        }
    }

    void send(Waiting& w)
    {
        // Outside text (sender, subject, body) must never be read as markup.
        const QString body = m_bodyMarkup ? w.post.description.toHtmlEscaped() : w.post.description;
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgency(w.post.priority)));
        const QString appName = m_appName.isEmpty() ? QCoreApplication::applicationName() : m_appName;
        QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        notify << appName << uint(0) << QString() << w.post.title << body
               << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << int(w.post.sticky ? 0 : -1);
        ++m_inFlight;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, kCallTimeoutMs), this);
        const QString owner = w.owner;
        const QString title = w.post.title;
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, owner, title, delivered = std::move(w.delivered)] {
                    watcher->deleteLater();
                    --m_inFlight;
                    const QDBusMessage reply = watcher->reply();
                    quint32 id = 0;
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                        id = reply.arguments().constFirst().toUInt();
                    else
                        std::fprintf(stderr, "lumbrel: notification \"%s\" dropped: %s\n", qPrintable(title),
                                     qPrintable(reply.errorMessage()));
                    if (id != 0)
                        m_posted.insert(id, reply.service().isEmpty() ? owner : reply.service());
                    if (delivered)
                        delivered(id);
                });
    }

    // Calls `delivered` from the event loop, as an answer would come.
    void finishLater(std::function<void(quint32)> delivered, quint32 id)
    {
        if (!delivered)
            return;
        QTimer::singleShot(0, this, [delivered = std::move(delivered), id] { delivered(id); });
    }

    static uchar urgency(int priority)
    {
        if (priority < 0)
            return 0;
        return priority > 0 ? 2 : 1;
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    Events m_events;
    QString m_appName;
    QStringList m_default;
    QStringList m_all;
    bool m_registered = false;
    QHash<quint32, QString> m_posted;   // id -> unique name of the server that took it
    QSet<quint32> m_clicked;
    QString m_capsOwner;          // the owner whose capabilities are known
    bool m_bodyMarkup = true;     // that owner reads the body as markup (or could not say)
    bool m_capsAsked = false;     // a capabilities question is on its way
    QString m_capsAskedOf;
    QList<Waiting> m_waiting;     // posts waiting for the capabilities of their owner
    int m_inFlight = 0;           // posts sent, answer not yet come
};

} // namespace

extern "C" Q_DECL_EXPORT int NotificationConnectorVersion()
{
    return kConnectorVersion;
}

extern "C" Q_DECL_EXPORT NotificationConnector* NotificationConnectorCreate()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    return new DBusNotificationConnector(bus);
}

#include "DBusNotificationConnector.moc"
