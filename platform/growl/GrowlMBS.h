#pragma once
// The plug-in kit's Growl classes, over our notification connector (GrowlConnector.h).
// GrowlMBS loads the connector from a folder and answers for the service; GrowlNotificationMBS
// is one reusable notification: fill its properties, then PostNotification.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class GrowlConnector;

class GrowlMBS : public QObject {
    Q_OBJECT
public:
    GrowlMBS();
    ~GrowlMBS() override;

    // Loads the connector library found in `folder` (the file kGrowlConnectorFile in it);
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

    // Raised when the notification service has started.
    virtual void Event_Launched() {}

    // The connector loaded last, shared by all notifications (null when none).
    static std::shared_ptr<GrowlConnector> connector();
    // Forgets the loaded connector (tests).
    static void unloadForTests();

private:
    std::shared_ptr<GrowlConnector> m_connector;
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

    // Posts the notification with the values set now, through the loaded connector. Nothing
    // happens when none is loaded.
    void PostNotification();

    // Raised for a notification this object posted: it was clicked / it expired unclicked.
    virtual void Event_Clicked() {}
    virtual void Event_TimeOut() {}

    // Routes the connector's events to the object that made the post.
    static void dispatchClicked(quint32 id);
    static void dispatchTimedOut(quint32 id);

private:
    static GrowlNotificationMBS* poster(quint32 id);

    QString m_name;
    QString m_title;
    QString m_description;
    bool m_sticky = false;
    int m_priority = 0;
    QList<quint32> m_posted;   // ids of this object's posts still open
};
