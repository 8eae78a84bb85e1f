#pragma once
// The plug-in kit's Growl classes, over our notification connector (NotificationConnector.h).
// GrowlMBS loads the connector from a folder and answers for the service; GrowlNotificationMBS
// is one reusable notification: fill its properties, then PostNotification.
#include "growl/NotificationConnector.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class GrowlNotificationMBS;

class GrowlMBS : public QObject {
    Q_OBJECT
public:
    GrowlMBS();
    ~GrowlMBS() override;

    // Loads the connector library found in `folder` (the file kConnectorFile in it);
    // true when it loaded and can reach the session bus. The connector then serves every
    // GrowlNotificationMBS of the program.
    bool LoadFramework(const QString& folder);

    // Without a loaded connector all of these are false and do nothing.
    bool IsInstalled();
    bool IsRunning();
    bool LaunchIfInstalled();

    QString ApplicationName() const;
    void setApplicationName(const QString& name);
    void SetDefaultNotificationArray(const QStringList& names);
    void SetAllNotificationArray(const QStringList& names);
    bool Register();
    // Runs the event loop until the posts made so far have had the service's answer, at most
    // `ms` (posts never wait for the service otherwise).
    void WaitForPosts(int ms);
    // At the end of the program: what has not gone out to the service, taken out of its queue.
    NotificationConnector::Unsent TakeUnsent();

    // Raised when the notification service has started.
    virtual void Event_Launched() {}
    // Raised for a post that the service did not show: it waited for a start of the service
    // which then failed, or the service refused it or did not answer it in time.
    virtual void Event_NotShown(const QString& name, const QString& title, const QString& description, bool sticky)
    {
        Q_UNUSED(name);
        Q_UNUSED(title);
        Q_UNUSED(description);
        Q_UNUSED(sticky);
    }

    // Raised when posts found the connector's queue full: how many (they were not shown), and
    // their distinct titles (at most 100).
    virtual void Event_Skipped(int count, const QStringList& titles)
    {
        Q_UNUSED(count);
        Q_UNUSED(titles);
    }

    // The connector of the Growl object that loaded one last and still exists, shared by all
    // notifications (null when none).
    static std::shared_ptr<NotificationConnector> connector();

private:
    friend class GrowlNotificationMBS;
    // The Growl object that loaded a connector last and still exists.
    static GrowlMBS* loaded();
    // A notification object posted through this connector: it hears of its posts' ends.
    void addPoster(GrowlNotificationMBS* poster);
    void dispatchClicked(quint32 id);
    void dispatchTimedOut(quint32 id);
    GrowlNotificationMBS* poster(quint32 id);

    std::shared_ptr<NotificationConnector> m_connector;
    QList<QPointer<GrowlNotificationMBS>> m_posters;
    static inline GrowlMBS* s_loaded = nullptr;
};

class GrowlNotificationMBS : public QObject {
    Q_OBJECT
public:
    GrowlNotificationMBS();
    ~GrowlNotificationMBS() override;

    QString Name() const { return m_name; }
    void setName(const QString& v) { m_name = v; }
    QString Title() const { return m_title; }
    void setTitle(const QString& v) { m_title = v; }
    QString Description() const { return m_description; }
    void setDescription(const QString& v) { m_description = v; }
    bool IsSticky() const { return m_sticky; }
    void setIsSticky(bool v) { m_sticky = v; }
    int Priority() const { return m_priority; }
    void setPriority(int v) { m_priority = v; }

    // Posts the notification with the values set now, through the loaded connector, without
    // waiting for the service. Nothing happens when none is loaded.
    void PostNotification();

    // Raised for a notification this object posted: it was clicked / it expired unclicked.
    virtual void Event_Clicked() {}
    virtual void Event_TimeOut() {}

private:
    friend class GrowlMBS;

    QString m_name;
    QString m_title;
    QString m_description;
    bool m_sticky = false;
    int m_priority = 0;
    QList<quint32> m_posted;   // ids of this object's posts still open
};
