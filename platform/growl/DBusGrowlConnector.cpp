// The notification connector library: the freedesktop notification service on the D-Bus
// session bus (org.freedesktop.Notifications) behind the GrowlConnector interface.
#include "growl/GrowlConnector.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kCallTimeoutMs = 5000;     // a post or a question to the service
constexpr int kLaunchTimeoutMs = 3000;   // starting the service on demand
constexpr uint kClosedExpired = 1;

// Each post is a blocking call to the service, and clicks and expiries come back later as bus
// signals. m_posted ties an id to the server that took it, and m_clicked holds the clicked ids
// until their notice closes. The owner of the service name is asked from the bus whenever it is
// needed; only the capabilities are cached, for one owner at a time.
class DBusGrowlConnector : public QObject, public GrowlConnector {
    Q_OBJECT
public:
    explicit DBusGrowlConnector(const QDBusConnection& bus)
        : m_bus(bus), m_watcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange)
    {
        connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &DBusGrowlConnector::ownerChanged);
        // Signals are taken from any sender here and checked against the name's owner in the
        // slots, so a signal of the same shape from another connection does nothing.
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString, QDBusMessage)));
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint, QDBusMessage)));
    }

    // A callback may be left empty: the slots test each one before calling it.
    void setEvents(Events events) override { m_events = std::move(events); }

    bool IsInstalled() override
    {
        // A running service counts as installed even if the bus could not start it on demand.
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
        // The flags argument must be unsigned: a plain 0 would be sent as a signed integer and not
        // match the method's signature.
        start << kService << uint(0);
        m_bus.call(start, QDBus::Block, kLaunchTimeoutMs);
        // The reply to the start call is not looked at. What counts is whether the name has an
        // owner afterwards, so a start that failed or timed out still gives true if a server has
        // appeared by then.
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
        // Nothing is sent, as the notification service knows no registration; the flag and the
        // name lists are only kept for the getters.
        m_registered = true;
        return true;
    }
    bool IsRegistered() const override { return m_registered; }

    quint32 PostNotification(const Post& post) override
    {
        // Taken once for the whole post: it selects the cached capabilities and stands in as the
        // recorded server if the reply names none. A result of 0 means the post was not taken.
        const QString owner = currentOwner();
        if (owner.isEmpty())
            return 0;
        // Outside text (sender, subject, body) must never be read as markup.
        QString body = post.description;
        // Escaped only for a server that reads markup; another one would show "&amp;" where the
        // text has "&".
        if (hasBodyMarkup(owner))
            body = body.toHtmlEscaped();
        QVariantMap hints;
        // The urgency hint is defined as a byte, so the variant must hold a uchar; an int would
        // travel as a different type.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgency(post.priority)));
        const QString appName =
            m_appName.isEmpty() ? QCoreApplication::applicationName() : m_appName;

        QDBusMessage notify =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The order and types follow Notify's signature. The uint 0 replaces no earlier notice,
        // the empty string is the icon, and actions come as pairs of key and label. The last value
        // is the timeout: 0 keeps a sticky notice until it is dismissed, -1 leaves the time to the
        // server.
        notify << appName << uint(0) << QString() << post.title << body
               << QStringList{kDefaultAction, QStringLiteral("Open")} << hints
               << int(post.sticky ? 0 : -1);
        const QDBusMessage reply = m_bus.call(notify, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        const quint32 id = reply.arguments().constFirst().toUInt();
        // The replying connection is stored rather than the earlier owner, because the name can
        // change hands between the two calls and isOurs() compares signal senders with this value.
        if (id != 0)
            m_posted.insert(id, reply.service().isEmpty() ? owner : reply.service());
        return id;
    }

private slots:
    void ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        if (!oldOwner.isEmpty()) {
            // Posts of a server that went away can no longer be clicked.
            for (auto it = m_posted.begin(); it != m_posted.end();) {
                if (it.value() == oldOwner) {
                    // The clicked mark goes first, while the iterator can still give the key;
                    // erase() then returns the next valid position.
                    m_clicked.remove(it.key());
                    it = m_posted.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Launched means that the name went from no owner to one. A direct handover between two
        // servers drops the old posts above but raises no event.
        if (oldOwner.isEmpty() && !newOwner.isEmpty() && m_events.launched)
            m_events.launched();
    }

    // The trailing message is not an argument of the signal: Qt D-Bus supplies it, and its
    // service() is the sender's unique name. The post stays in m_posted after a click, since its
    // close signal is still to come.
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
        // Both entries go whatever the reason, and remove() also tells whether there was a click.
        // An expiry after a click therefore raises only the click event, and a notice dismissed by
        // the user raises no timeout.
        const bool clicked = m_clicked.remove(id);
        m_posted.remove(id);
        if (reason == kClosedExpired && !clicked && m_events.timedOut)
            m_events.timedOut(id);
    }

private:
    // Empty when the name has no owner and also when the bus cannot be asked, so callers treat
    // both as not running.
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
        // Asked afresh, because the watcher's report of a change of owner may still be waiting in
        // the event loop.
        return currentOwner() == message.service();
    }

    // Asks once per owner: a new unique name differs from m_capsOwner and brings a new question. A
    // failed question stores nothing, so the next post asks again.
    bool hasBodyMarkup(const QString& owner)
    {
        if (owner != m_capsOwner) {
            QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                              QStringLiteral("GetCapabilities"));
            const QDBusMessage reply = m_bus.call(ask, QDBus::Block, kCallTimeoutMs);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                return true;   // unknown: escaping is the safe side
            m_caps = reply.arguments().constFirst().toStringList();
            m_capsOwner = owner;
        }
        return m_caps.contains(QStringLiteral("body-markup"));
    }

    // Maps any priority to the three urgency levels low, normal and critical: -2 gives 0, 0 gives
    // 1, and 1 or 2 gives 2.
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
    // The unique name whose answer m_caps holds; the two are set together.
    QString m_capsOwner;
    QStringList m_caps;
};

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by its plain name when the
// library is loaded at run time.
extern "C" Q_DECL_EXPORT int GrowlConnectorVersion()
{
    return kGrowlConnectorVersion;
}

// Gives null without a usable session bus. The new object has no parent and no pointer to it is
// kept here, so ownership goes with the returned pointer.
extern "C" Q_DECL_EXPORT GrowlConnector* GrowlConnectorCreate()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    return new DBusGrowlConnector(bus);
}

#include "DBusGrowlConnector.moc"
