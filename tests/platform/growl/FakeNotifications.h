#pragma once
// Test fixtures for the desktop notification service:
//  - PrivateSessionBus: a dbus-daemon of this test program's own, made the session bus of the
//    process before anything reaches the bus (so a test may own the notification service name
//    while other test programs run in parallel);
//  - FakeNotificationServer: an in-process notification server on that bus, on a connection
//    and thread of its own, which records every Notify and can send the service's signals.
#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <memory>

namespace notifytest {

// Starts the private bus once per process (idempotent) and points DBUS_SESSION_BUS_ADDRESS at
// it. Returns false (with a reason) when no dbus-daemon could be started.
bool startPrivateSessionBus(QString* why = nullptr);
// Before the bus is started: a folder of D-Bus service files, so that the bus can start those
// services on demand (the default bus has none). False when this process's bus was started
// already (without that folder): one bus serves a process, and CTest runs a test per process.
bool setPrivateBusServiceDir(const QString& folder);
QString privateBusAddress();
// Skips the test when the private bus cannot be started.
#define REQUIRE_PRIVATE_BUS()                                                    \
    do {                                                                         \
        QString whyNoBus;                                                        \
        if (!notifytest::startPrivateSessionBus(&whyNoBus))                      \
            GTEST_SKIP() << "no private bus: " << whyNoBus.toStdString();        \
    } while (0)

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;
};

class FakeNotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    mutable QMutex mutex;
    QList<NotifyCall> calls;
    QList<uint> closed;   // ids the program closed (CloseNotification), in order
    uint nextId = 1;
    int capabilityQuestions = 0;
    int answerDelayMs = 0;   // how long the service takes to answer a post

public slots:
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    void CloseNotification(uint id);
};

class FakeNotificationServer {
public:
    // Serves org.freedesktop.Notifications on the private bus; with bodyMarkup it advertises the
    // "body-markup" capability. Every server lets a later one take the name over; with takeOver
    // this one takes it from the server that has it (which keeps its connection and answers
    // what is sent to its unique name).
    explicit FakeNotificationServer(bool bodyMarkup = false, bool takeOver = false);
    ~FakeNotificationServer();

    bool isServing() const { return m_serving; }
    QString uniqueName() const;
    QList<NotifyCall> calls() const;
    // The ids the program closed.
    QList<uint> closed() const;
    // The posts as the user sees them: those not closed again.
    QList<NotifyCall> shown() const;
    // Whether a post with this summary and a body that starts so has come.
    bool posted(const QString& summary, const QString& bodyStart) const;

    // From now on each post is answered only after `ms` (a busy desktop's service).
    void setAnswerDelay(int ms);
    // How often the capabilities were asked for.
    int capabilityQuestions() const;
    // From now on the server owns its name but answers nothing (its thread stands still) until
    // release() or the end of the server.
    void hang();
    void release();

    // Signals of the service, sent from the server's own connection. Each returns once the bus
    // daemon has passed the signal on, so whatever is sent after it arrives after it.
    void sendActionInvoked(uint id, const QString& key);
    void sendNotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QThread m_thread;
    FakeNotificationsObject* m_object = nullptr;
    bool m_serving = false;
    std::shared_ptr<QSemaphore> m_hung;
};

// A bus connection that is not the server, sending signals of the same shape (returning, like
// the server's, once the bus daemon has passed them on).
class ImpostorSender {
public:
    ImpostorSender();
    ~ImpostorSender();
    void sendActionInvoked(uint id, const QString& key);
    void sendNotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
};

} // namespace notifytest
