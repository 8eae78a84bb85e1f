#pragma once
// A notification service connector that does nothing: not installed, not running, registered,
// every post dropped. Tests derive from it and answer only what they look at.
#include "growl/NotificationConnector.h"

class NullNotificationConnector : public NotificationConnector {
public:
    void setEvents(Events) override {}
    bool IsInstalled() override { return false; }
    bool IsRunning() override { return false; }
    bool LaunchIfInstalled() override { return false; }
    QString ApplicationName() const override { return {}; }
    void setApplicationName(const QString&) override {}
    void SetDefaultNotificationArray(const QStringList&) override {}
    void SetAllNotificationArray(const QStringList&) override {}
    QStringList DefaultNotifications() const override { return {}; }
    QStringList AllNotifications() const override { return {}; }
    bool Register() override { return true; }
    bool IsRegistered() const override { return true; }
    void PostNotification(const Post&, std::function<void(quint32)>) override {}
    void WaitForPosts(int) override {}
};
