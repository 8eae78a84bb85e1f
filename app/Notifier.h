#pragma once
// The one seam through which the program shows a notification: one interface, with the
// desktop's notification service behind one implementation and a window of the program's own
// behind the other. App::GrowlNotify picks one for each notification.
#include <QString>
#include <memory>

class MyGrowlNotificationMBS;

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void Show(const QString& name, const QString& title, const QString& description, bool sticky) = 0;
};

// Through the desktop's notification service, with the program's one notification object,
// which is made on first use when there is none yet (the service may have started after
// start-up) and serves every later post.
class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(std::shared_ptr<MyGrowlNotificationMBS>& notification) : m_notification(notification) {}
    void Show(const QString& name, const QString& title, const QString& description, bool sticky) override;

private:
    std::shared_ptr<MyGrowlNotificationMBS>& m_notification;
};

// In a notification window of the program's own, below every open window that stands in the
// notification column. The name and the sticky flag do not reach it: it always closes by
// itself.
class WindowNotifier : public Notifier {
public:
    void Show(const QString& name, const QString& title, const QString& description, bool sticky) override;
};
