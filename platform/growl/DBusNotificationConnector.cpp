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
#include <QObject>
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
constexpr int kCallTimeoutMs = 5000;     // a question to the bus daemon: its answer at most this late
// A post or the capabilities question: the service's answer at most this late (unless set
// otherwise), then the program shows the post itself.
constexpr int kAnswerLimitMs = 5000;
// A post shown by the program after its limit: how long its late answer is still awaited, so
// that what the service shows then is closed again. Bounds the calls left open (about one per
// answer limit while the service stays silent).
constexpr int kLateAnswerMs = 600000;
constexpr int kLaunchTimeoutMs = 3000;   // starting the service on demand
constexpr uint kClosedExpired = 1;
// Posts waiting for the service at once (the one sent included). Past it, posts are only
// counted, and the count is handed to the program (the `skipped` event) once the queue is empty.
constexpr int kMaxQueuedPosts = 1000;
// Of the posts that found the queue full, the distinct titles told with their count.
constexpr int kMaxSkippedTitles = 100;
// Ids of posts the service took, remembered for their click and close signals: the newest ones.
// A service that never reports a notice closed (sticky ones nobody dismisses) would otherwise
// grow the table for as long as the program runs.
constexpr int kMaxPostedIds = 1000;

struct Waiting {
    NotificationConnector::Post post;
    std::function<void(quint32)> delivered;
};

// A post taken by the service: its id, the connection that took it, whether it was clicked.
struct Posted {
    quint32 id = 0;
    QString owner;
    bool clicked = false;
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
        if (m_owner.isEmpty() && !ownerPending()) {
            finishLater(std::move(delivered), 0);
            return;
        }
        if (m_waiting.size() + m_inFlight >= kMaxQueuedPosts) {
            // A burst larger than the queue: counted, and told in one notice when the queue is
            // through (nothing is discarded unseen).
            ++m_skipped;
            if (m_skippedTitles.size() < kMaxSkippedTitles && !m_skippedTitles.contains(post.title))
                m_skippedTitles.append(post.title);
            finishLater(std::move(delivered), 0);
            return;
        }
        m_waiting.append({post, std::move(delivered)});
        sendWaiting();   // or later, when the owner is known or the post before has its answer
    }

    Unsent TakeUnsent() override
    {
        Unsent unsent;
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        for (const Waiting& w : waiting) {
            unsent.posts.append(w.post);
            if (w.delivered)
                w.delivered(0);
        }
        unsent.skipped = std::exchange(m_skipped, 0);
        unsent.skippedTitles = std::exchange(m_skippedTitles, {});
        return unsent;
    }

    void setAnswerLimit(int ms) override { m_answerLimitMs = std::max(1, ms); }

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
            m_posted.removeIf([&](const Posted& p) { return p.owner == oldOwner; });
        }
        // Posts are written for the owner they go to: a question to the one before no longer
        // counts, and the new owner is asked before the next post goes out.
        if (m_capsAsked && m_capsAskedOf != newOwner)
            m_capsAsked = false;
        ownerSettled();
        if (oldOwner.isEmpty() && !newOwner.isEmpty() && m_events.launched)
            m_events.launched();
    }

    void actionInvoked(uint id, const QString& key, const QDBusMessage& message)
    {
        Posted* posted = ours(id, message);
        if (key != kDefaultAction || !posted)
            return;
        posted->clicked = true;
        if (m_events.clicked)
            m_events.clicked(id);
    }

    void notificationClosed(uint id, uint reason, const QDBusMessage& message)
    {
        Posted* posted = ours(id, message);
        if (!posted)
            return;
        const bool clicked = posted->clicked;
        m_posted.removeAt(posted - m_posted.data());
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
    void ownerSettled() { sendWaiting(); }

    // A signal counts only for an id this connector posted, sent by the server that took
    // that post, while it still owns the service name.
    Posted* ours(uint id, const QDBusMessage& message)
    {
        if (m_owner != message.service())
            return nullptr;
        for (Posted& p : m_posted)
            if (p.id == id && p.owner == message.service())
                return &p;
        return nullptr;
    }

    // The newest kMaxPostedIds posts are remembered, oldest out first.
    void remember(quint32 id, const QString& owner)
    {
        m_posted.removeIf([&](const Posted& p) { return p.id == id && p.owner == owner; });
        m_posted.append({id, owner});
        while (m_posted.size() > kMaxPostedIds)
            m_posted.removeFirst();
    }

    // The capabilities are asked once per owner of the service name (at its unique name, so the
    // answer is that owner's), without waiting; posts wait for the answer (whether the body is
    // markup decides how it is written) and then go to that same owner.
    void askCapabilities(const QString& owner)
    {
        if (m_capsAsked && m_capsAskedOf == owner)
            return;
        m_capsAsked = true;
        m_capsAskedOf = owner;
        QDBusMessage ask = QDBusMessage::createMethodCall(owner, kPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, m_answerLimitMs), this);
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
                if (isSilence(reply) && owner == m_owner)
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
        if (m_owner.isEmpty()) {
            // The service went away (or a start of it failed): what waits is shown by the
            // program.
            handBackWaiting();
            queueThrough();
            return;
        }
        if (m_capsOwner != m_owner) {
            // A new owner of the service name: ask it first.
            askCapabilities(m_owner);
            return;
        }
        send(m_waiting.takeFirst(), m_owner);
    }

    // A post on its way to the service: it has had its answer, or has gone to the program
    // after the answer limit (and is closed at the service if the answer comes after all).
    struct Sending {
        Waiting waiting;
        QString owner;
        bool shownElsewhere = false;
    };

    // Goes to the owner whose capabilities were read, at its unique name: were it sent to the
    // service name, a new owner could receive a body written for the one before.
    void send(Waiting w, const QString& owner)
    {
        // Outside text (sender, subject, body) must never be read as markup.
        const QString body = m_bodyMarkup ? w.post.description.toHtmlEscaped() : w.post.description;
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgency(w.post.priority)));
        const QString appName = m_appName.isEmpty() ? QCoreApplication::applicationName() : m_appName;
        QDBusMessage notify = QDBusMessage::createMethodCall(owner, kPath, kInterface, QStringLiteral("Notify"));
        notify << appName << uint(0) << QString() << w.post.title << body
               << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << int(w.post.sticky ? 0 : -1);
        ++m_inFlight;
        auto sending = std::make_shared<Sending>(Sending{std::move(w), owner});
        // The bus keeps the call open well past the answer limit, so that a late answer still
        // brings the id of what the service shows then.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, kLateAnswerMs), this);
        auto* limit = new QTimer(watcher);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this, sending] {
            // No answer within the limit: the program shows it itself. A service that did not
            // answer in time is taken as silent for what waits behind this post too: each of
            // them would wait its own limit in turn.
            sending->shownElsewhere = true;
            --m_inFlight;
            std::fprintf(stderr, "lumbrel: notification \"%s\" shown in the program's own window: the "
                                 "notification service did not answer within %d ms\n",
                         qPrintable(sending->waiting.post.title), m_answerLimitMs);
            notShown(sending->waiting);
            if (sending->owner == m_owner)
                showWaitingElsewhere();
            sendWaiting();
        });
        limit->start(m_answerLimitMs);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, limit, sending] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            quint32 id = 0;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                id = reply.arguments().constFirst().toUInt();
            const QString taker = reply.service().isEmpty() ? sending->owner : reply.service();
            if (sending->shownElsewhere) {
                // The service woke and showed what the program's own window has shown already.
                if (id != 0)
                    closeAt(taker, id, sending->waiting.post.title);
                return;
            }
            limit->stop();
            --m_inFlight;
            if (id != 0) {
                remember(id, taker);
                if (sending->waiting.delivered)
                    sending->waiting.delivered(id);
            } else {
                // Refused: the program shows it itself.
                std::fprintf(stderr, "lumbrel: notification \"%s\" shown in the program's own window: %s\n",
                             qPrintable(sending->waiting.post.title), qPrintable(reply.errorMessage()));
                notShown(sending->waiting);
                if (isSilence(reply) && sending->owner == m_owner)
                    showWaitingElsewhere();
            }
            sendWaiting();
        });
    }

    // Closes a notification the service showed too late, without waiting for an answer.
    void closeAt(const QString& owner, quint32 id, const QString& title)
    {
        QDBusMessage close = QDBusMessage::createMethodCall(owner, kPath, kInterface, QStringLiteral("CloseNotification"));
        close << uint(id);
        m_bus.send(close);
        std::fprintf(stderr, "lumbrel: notification \"%s\" reached the notification service late and was "
                             "closed there: the program's own window showed it\n",
                     qPrintable(title));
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
        handBackWaiting();
    }

    void handBackWaiting()
    {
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
        const QStringList titles = std::exchange(m_skippedTitles, {});
        if (m_events.skipped) {
            m_events.skipped(skipped, titles);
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
    QList<Posted> m_posted;       // the newest posts the service took, oldest first
    int m_answerLimitMs = kAnswerLimitMs;
    QString m_capsOwner;          // the owner whose capabilities are known
    bool m_bodyMarkup = true;     // that owner reads the body as markup (or could not say)
    bool m_capsAsked = false;     // a capabilities question is on its way
    QString m_capsAskedOf;
    QList<Waiting> m_waiting;     // posts waiting their turn: the owner, its capabilities, the answer before
    int m_inFlight = 0;           // posts sent, answer not yet come (at most one)
    int m_skipped = 0;            // posts that found the queue full, not yet told
    QStringList m_skippedTitles;  // their distinct titles (the first kMaxSkippedTitles)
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
