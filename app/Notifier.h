#pragma once
// The one seam through which the program shows a notification: one interface, with the
// desktop's notification service behind one implementation and a window of the program's own
// behind the other. App::GrowlNotify picks one for each notification.
#include <QString>
#include <QStringList>
#include <functional>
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

// In a notification window of the program's own. The windows stand in columns at the right of
// the main screen's usable area: a window goes below every open window of its column, and when
// it would run past the bottom of the usable area, into the next column to the left. When no
// column has room, the notification waits (in order, at most kMaxWaiting of them) until a window
// closes; past that bound notifications are counted and the count (with the distinct titles of
// those notifications, at most kMaxSkippedTitles) is handed to onSkipped once the waiting ones
// are shown. The name and the sticky flag do not reach the window: it always closes by itself.
class WindowNotifier : public Notifier {
public:
    WindowNotifier();
    void Show(const QString& name, const QString& title, const QString& description, bool sticky) override;

    // Told how many notifications found the waiting list full, once it is empty again.
    void setOnSkipped(std::function<void(int count, const QStringList& titles)> onSkipped);
    // At the end of the program: the titles of the notifications still waiting for room, and
    // how many found the list full and were not told yet; the list is empty afterwards.
    QStringList TakeWaiting(int* skipped);

    static constexpr int kMaxWaiting = 1000;
    static constexpr int kMaxSkippedTitles = 100;

    struct State;
    // Opens windows for the waiting notifications while there is room (also when a window of
    // theirs closes).
    static void showWaiting(const std::shared_ptr<State>& state);

private:
    // The waiting list; the open windows hold it weakly, to show the next one when they close.
    std::shared_ptr<State> m_state;
};
