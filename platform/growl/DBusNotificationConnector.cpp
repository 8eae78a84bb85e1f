// The notification connector library: the freedesktop notification service on the D-Bus
// session bus (org.freedesktop.Notifications) behind the NotificationConnector interface.
#include "growl/NotificationConnector.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QTimer>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
constexpr int kCallTimeoutMs = 5000;     // a post or a question to the service: its answer at most this late
constexpr int kLaunchTimeoutMs = 3000;   // starting the service on demand
constexpr uint kClosedExpired = 1;
// Posts waiting for the service at once (the one sent included). Past it, posts are only
// counted, and the count is handed to the program (the `skipped` event) once the queue is empty.
constexpr int kMaxQueuedPosts = 1000;

struct Waiting {
    NotificationConnector::Post post;
    std::function<void(quint32)> delivered;
    QString owner;   // the owner of the service name when it was posted; empty while not yet known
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
        // From here on the watcher keeps the owner current; the bus is asked once, after the
        // watcher's match rule went out on this connection, so no change falls between them.
        askOwner();
        askActivatable();
    }

    void setEvents(Events events) override { m_events = std::move(events); }

    bool IsInstalled() override
    {
        if (IsRunning())
            return true;
        // The answer is what is known now; the list is asked again for the next question, so a
        // service installed later is seen then.
        if (!m_activatableAsked)
            askActivatable();
        return m_activatable;
    }

    // A service whose start is under way counts as running: posts made meanwhile wait for it.
    bool IsRunning() override
    {
        return !m_owner.isEmpty() || m_starting;
    }

    // Asks the bus to start the service and returns at once: true when it runs or is being
    // started. The owner-changed event tells when it has come (and brings the Launched event).
    bool LaunchIfInstalled() override
    {
        if (IsRunning())
            return true;
        if (!IsInstalled())
            return false;
        startService();
        return true;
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
        const QString owner = m_owner;
        if (owner.isEmpty() && !ownerPending()) {
            finishLater(std::move(delivered), 0);
            return;
        }
        if (m_waiting.size() + m_inFlight >= kMaxQueuedPosts) {
            // A burst larger than the queue: counted, and told in one notice when the queue is
            // through (nothing is discarded unseen).
            ++m_skipped;
            finishLater(std::move(delivered), 0);
            return;
        }
        m_waiting.append({post, std::move(delivered), owner});
        if (ownerPending())
            return;   // sent when the owner is known (ownerSettled)
        sendWaiting();
    }

    void WaitForPosts(int ms) override
    {
        // Sleeps until an answer (or the deadline) wakes the event loop: no busy waiting.
        bool expired = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [&expired] { expired = true; });
        deadline.start(std::max(0, ms));
        while ((m_inFlight > 0 || !m_waiting.isEmpty() || m_capsAsked || m_skipped > 0) && !expired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Until the bus has first answered, the service's state is unknown: the connector is made
    // only once they are in (each has its time limit), with the event loop running, so that
    // start-up decides as it would with the answers at hand. Nothing waits after that.
    void waitForFirstAnswers()
    {
        if (m_ownerKnown && m_activatableKnown)
            return;
        QDeadlineTimer deadline(kCallTimeoutMs + 1000);
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(kCallTimeoutMs + 1000);
        while (!(m_ownerKnown && m_activatableKnown) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        m_ownerKnown = m_activatableKnown = true;   // past the limit: what is known stands
    }

private slots:
    void ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        m_owner = newOwner;
        m_ownerKnown = true;
        ++m_ownerChanges;
        if (!newOwner.isEmpty())
            m_starting = false;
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
        ownerSettled();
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
    static QDBusMessage busCall(const QString& method)
    {
        return QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    }

    // The owner of the service name is learnt once from the bus (and again after a start that
    // the bus reports done before its owner-changed signal came); the watcher does the rest.
    void askOwner(bool afterStart = false)
    {
        QDBusMessage ask = busCall(QStringLiteral("GetNameOwner"));
        ask << kService;
        const quint64 changes = m_ownerChanges;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, changes, afterStart] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // A change seen since the question went out is at least as new as the answer
            // (every change is signalled, and the bus signals a change before it answers a
            // question read after it), so the answer counts only when none came.
            if (changes == m_ownerChanges) {
                m_owner = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                    ? reply.arguments().constFirst().toString()
                    : QString();   // NameHasNoOwner, or no answer in time
            }
            m_ownerKnown = true;
            if (afterStart)
                m_starting = false;
            ownerSettled();
        });
    }

    void askActivatable()
    {
        m_activatableAsked = true;
        auto* watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")), kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            m_activatableAsked = false;
            m_activatableKnown = true;
            const QDBusMessage reply = watcher->reply();
            m_activatable = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().constFirst().toStringList().contains(kService);
        });
    }

    void startService()
    {
        if (m_starting)
            return;
        m_starting = true;
        QDBusMessage start = busCall(QStringLiteral("StartServiceByName"));
        start << kService << uint(0);
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(start, kLaunchTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            if (!m_starting)
                return;   // its owner has come already
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ReplyMessage) {
                askOwner(true);   // started: who owns the name now (the watcher may tell first)
                return;
            }
            std::fprintf(stderr, "lumbrel: the notification service could not be started (%s)\n",
                         qPrintable(reply.errorMessage()));
            m_starting = false;
            ownerSettled();
        });
    }

    bool ownerPending() const { return !m_ownerKnown || m_starting; }

    // The owner is known again: posts that waited for it go out, or go back to the program when
    // the service is not there.
    void ownerSettled()
    {
        if (ownerPending() || m_waiting.isEmpty())
            return;
        if (m_owner.isEmpty()) {
            QList<Waiting> unowned;
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                if (it->owner.isEmpty()) {
                    unowned.append(std::move(*it));
                    it = m_waiting.erase(it);
                } else {
                    ++it;
                }
            }
            for (Waiting& w : unowned)
                notShown(w);
            queueThrough();
            return;
        }
        for (Waiting& w : m_waiting)
            if (w.owner.isEmpty())
                w.owner = m_owner;
        sendWaiting();
    }

    // A signal counts only for an id this connector posted, sent by the server that took
    // that post, while it still owns the service name.
    bool isOurs(uint id, const QDBusMessage& message)
    {
        const auto it = m_posted.constFind(id);
        if (it == m_posted.constEnd() || message.service() != it.value())
            return false;
        return m_owner == message.service();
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
            if (reply.type() != QDBusMessage::ReplyMessage) {
                std::fprintf(stderr, "lumbrel: the notification service's capabilities could not be read (%s)\n",
                             qPrintable(reply.errorMessage()));
                // A service that let the question run out of time is not answering: what waits
                // for it is shown by the program instead.
                if (isSilence(reply))
                    showWaitingElsewhere();
            }
            sendWaiting();
        });
    }

    // Posts go out one at a time, in order: the next one when the service has answered the one
    // before (or its time limit has run out), so a burst waits here, bounded, instead of on the
    // bus with a time limit running for each.
    void sendWaiting()
    {
        if (m_inFlight > 0 || m_capsAsked || ownerPending())
            return;
        if (m_waiting.isEmpty()) {
            queueThrough();
            return;
        }
        if (m_waiting.first().owner != m_capsOwner) {
            // A new owner of the service name: ask it first.
            askCapabilities(m_waiting.first().owner);
            return;
        }
        Waiting w = m_waiting.takeFirst();
        send(w);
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
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, w = std::move(w)]() mutable {
            watcher->deleteLater();
            --m_inFlight;
            const QDBusMessage reply = watcher->reply();
            quint32 id = 0;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                id = reply.arguments().constFirst().toUInt();
            if (id != 0) {
                m_posted.insert(id, reply.service().isEmpty() ? w.owner : reply.service());
                if (w.delivered)
                    w.delivered(id);
            } else {
                // Refused, or no answer within the limit: the program shows it itself. A
                // service that did not answer in time is taken as silent for what waits
                // behind this post too: each of them would wait its own limit in turn.
                std::fprintf(stderr, "lumbrel: notification \"%s\" shown in the program's own window: %s\n",
                             qPrintable(w.post.title), qPrintable(reply.errorMessage()));
                notShown(w);
                if (isSilence(reply))
                    showWaitingElsewhere();
            }
            sendWaiting();
        });
    }

    // No answer within the time limit (or the service left without answering).
    static bool isSilence(const QDBusMessage& reply)
    {
        const QString error = reply.errorName();
        return error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
            || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
    }

    // Every post that waits goes to the program's own window.
    void showWaitingElsewhere()
    {
        if (m_waiting.isEmpty())
            return;
        std::fprintf(stderr, "lumbrel: the notification service does not answer: %d notifications shown in the "
                             "program's own windows\n",
                     int(m_waiting.size()));
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        for (Waiting w : waiting)
            notShown(w);
    }

    // A post the service did not show: handed back to the program.
    void notShown(Waiting& w)
    {
        if (m_events.notShown)
            m_events.notShown(w.post);
        else
            std::fprintf(stderr, "lumbrel: notification \"%s\" not shown: the notification service did not "
                                 "take it\n",
                         qPrintable(w.post.title));
        if (w.delivered)
            w.delivered(0);
    }

    // The queue is through: posts that found it full are told now, as one count.
    void queueThrough()
    {
        if (m_skipped == 0 || m_inFlight > 0 || !m_waiting.isEmpty())
            return;
        const int skipped = std::exchange(m_skipped, 0);
        if (m_events.skipped) {
            m_events.skipped(skipped);
        } else {
            std::fprintf(stderr, "lumbrel: %d notifications found the notification queue full\n", skipped);
        }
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
    QList<Waiting> m_waiting;     // posts waiting their turn: the owner, its capabilities, the answer before
    int m_inFlight = 0;           // posts sent, answer not yet come (at most one)
    int m_skipped = 0;            // posts that found the queue full, not yet told
    QString m_owner;              // the owner of the service name, as the bus last told
    bool m_ownerKnown = false;    // the bus has told it at least once
    quint64 m_ownerChanges = 0;   // owner changes seen so far
    bool m_starting = false;      // a start of the service is under way
    bool m_activatable = false;   // the bus can start the service on demand
    bool m_activatableKnown = false;
    bool m_activatableAsked = false;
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
    auto* connector = new DBusNotificationConnector(bus);
    connector->waitForFirstAnswers();
    return connector;
}

#include "DBusNotificationConnector.moc"
