#pragma once
// The notification connector: a small plug-in library that GrowlMBS loads at run time from a
// folder. It speaks to the desktop's notification service; the rest of the program sees only
// this interface. The library exports two C functions: NotificationConnectorVersion, which
// must give kConnectorVersion, and NotificationConnectorCreate, which makes a connector (or
// null when the service cannot be reached at all, e.g. no session bus). Making it waits, with
// the event loop running, for the bus's first word on the service (a few milliseconds, at
// most 6 s).
#include <QString>
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class NotificationConnector {
public:
    struct Post {
        QString name;
        QString title;
        QString description;
        bool sticky = false;
        int priority = 0;
    };
    // Delivered on the program's event loop.
    struct Events {
        std::function<void()> launched;          // the service has started (its name gained an owner)
        std::function<void(quint32)> clicked;    // a post of ours was clicked (its default action)
        std::function<void(quint32)> timedOut;   // a post of ours went away unclicked, expired
        // A post that waited for a start of the service which then failed: the service is not
        // there, and the post was not shown (`delivered` still gets 0).
        // Also a post that the service refused or did not answer within its time limit; when
        // the service lets one post run out of time, every post waiting behind it comes here too.
        // A post the service answers after its limit is closed there again at once, so that it
        // is shown once, by the program.
        std::function<void(const Post&)> notShown;
        // Posts that found the queue full (1,000 waiting): how many, told once the
        // queue is through, so that the program can say so in one notice; with the distinct
        // titles of those posts (the first 100 of them), so that it can say whose they were.
        std::function<void(int count, const QStringList& titles)> skipped;
    };

    // What had not gone out when the program ends (TakeUnsent).
    struct Unsent {
        QList<Post> posts;        // waiting their turn, in order (the one sent is not among them)
        int skipped = 0;          // found the queue full, not yet told
        QStringList skippedTitles;
    };

    virtual ~NotificationConnector() = default;

    virtual void setEvents(Events events) = 0;

    // None of these three waits for the service: they answer from what the connector knows now
    // (it follows the service's owner as the bus reports it).
    // The service can be started (it runs, or the bus can start it on demand).
    virtual bool IsInstalled() = 0;
    // The service runs now, or a start asked for is under way (posts made meanwhile wait for it,
    // within their time limit).
    virtual bool IsRunning() = 0;
    // Asks for the service to be started when it is installed and not running, without waiting;
    // true when it runs or its start is under way. The `launched` event tells when it has come.
    virtual bool LaunchIfInstalled() = 0;

    // Registration is kept by the connector: the application name is the sender of every post;
    // the notification names are kept but do not filter anything.
    virtual QString ApplicationName() const = 0;
    virtual void setApplicationName(const QString& name) = 0;
    virtual void SetDefaultNotificationArray(const QStringList& names) = 0;
    virtual void SetAllNotificationArray(const QStringList& names) = 0;
    virtual QStringList DefaultNotifications() const = 0;
    virtual QStringList AllNotifications() const = 0;
    virtual bool Register() = 0;
    virtual bool IsRegistered() const = 0;

    // Posts one notification without waiting for the service. Posts wait in a queue, in order,
    // and go out one at a time as the service answers. `delivered` is called later, on the event
    // loop, with the service's id of the post, or with 0 when it was not delivered (no service,
    // an error, no answer within the post's time limit, or a full queue).
    virtual void PostNotification(const Post& post, std::function<void(quint32 id)> delivered) = 0;
    // Runs the event loop until every post made so far has had its answer, at most `ms`.
    virtual void WaitForPosts(int ms) = 0;
    // For the end of the program: the posts still waiting and the count not yet told, taken out
    // of the queue (their `delivered` gets 0), so that the program can say what was not shown.
    virtual Unsent TakeUnsent() { return {}; }
    // How long the service may take to answer a post (or the capabilities question) before the
    // post is shown by the program instead; 5 s unless set.
    virtual void setAnswerLimit(int ms) { Q_UNUSED(ms); }
};

// What the connector library is looked for as, inside the folder given to LoadFramework.
inline constexpr char kConnectorFile[] = "NotificationConnector.so";
inline constexpr int kConnectorVersion = 5;
using ConnectorVersionFn = int (*)();
using ConnectorCreateFn = NotificationConnector* (*)();
