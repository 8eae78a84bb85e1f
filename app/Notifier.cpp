#include "app/Notifier.h"
#include "app/MyGrowl.h"
#include "app/NotifyWindow.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <algorithm>

namespace {

// Width of a notification window and its distance from the right edge of the usable area.
constexpr int kNotifyWidth = 230;
constexpr int kNotifyRightMargin = 2;
constexpr int kNotifyTopMargin = 15;
constexpr int kNotifySpacing = 20;

} // namespace

void DesktopNotifier::Show(const QString& name, const QString& title, const QString& description, bool sticky)
{
    // The service may have started after start-up: the notification object is made on
    // first use then, and serves every later post.
    if (!m_notification)
        m_notification = std::make_shared<MyGrowlNotificationMBS>();
    m_notification->setDescription(description);
    m_notification->setIsSticky(sticky);
    m_notification->setName(name);
    m_notification->setPriority(0);
    m_notification->setTitle(title);
    m_notification->PostNotification();
}

void WindowNotifier::Show(const QString& name, const QString& title, const QString& description, bool sticky)
{
    const rb::ScreenArea screen = rb::Screen(0);
    // The column stands at the right of the main screen's usable area, wherever that area
    // begins (a main screen right of another one, a panel on the left).
    const int left = screen.AvailableLeft() + screen.AvailableWidth() - kNotifyWidth - kNotifyRightMargin;
    int top = screen.AvailableTop() + kNotifyTopMargin;
    for (int i = 0; i < rb::WindowCount(); ++i) {
        const rb::Window* w = rb::WindowAt(i);
        if (w && w->Left() == left)
            top = std::max(top, w->Top() + w->Height() + kNotifySpacing);
    }
    auto* window = new NotifyWindow;
    window->setLeft(left);
    window->setTop(top);
    window->setTitle(title);
    window->WindowTitle = title;
    if (window->Description)
        window->Description->setText(description);
    window->Show();
}
