#include "app/Notifier.h"
#include "app/MyGrowl.h"
#include "app/NotifyWindow.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <QList>
#include <QPoint>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Width of a notification window and its distance from the right edge of the usable area.
constexpr int kNotifyWidth = 230;
constexpr int kNotifyRightMargin = 2;
constexpr int kNotifyTopMargin = 15;
constexpr int kNotifyHeight = 64;
constexpr int kNotifySpacing = 20;   // between windows of a column, and between columns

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

struct WindowNotifier::State {
    struct Pending {
        QString title;
        QString description;
    };
    QList<Pending> waiting;
    int skipped = 0;
    QStringList skippedTitles;   // distinct, the first kMaxSkippedTitles
    bool showing = false;   // showWaiting runs (a window may close while one is made)
    std::function<void(int, const QStringList&)> onSkipped;
};

namespace {

// Where the next notification window goes: below the open windows of the first column that
// has room for it, the columns counted from the right edge of the main screen's usable area
// leftwards. None when the screen is full.
std::optional<QPoint> freePlace()
{
    const rb::ScreenArea screen = rb::Screen(0);
    const int right = screen.AvailableLeft() + screen.AvailableWidth();
    const int bottom = screen.AvailableTop() + screen.AvailableHeight();
    const int start = screen.AvailableTop() + kNotifyTopMargin;
    bool anyOpen = false;
    for (int column = 0;; ++column) {
        const int left = right - kNotifyWidth - kNotifyRightMargin - column * (kNotifyWidth + kNotifySpacing);
        if (column > 0 && left < screen.AvailableLeft())
            break;
        // Below the lowest window of the column (of whatever class); a gap left by a window
        // that closed is not used while a lower one stays open.
        int top = start;
        for (int i = 0; i < rb::WindowCount(); ++i) {
            const rb::Window* w = rb::WindowAt(i);
            if (w && w->Left() == left) {
                top = std::max(top, w->Top() + w->Height() + kNotifySpacing);
                anyOpen = true;
            }
        }
        if (top + kNotifyHeight <= bottom)
            return QPoint(left, top);
        if (column == 0 && !anyOpen)
            return QPoint(left, start);   // a screen too small for even one: shown all the same
    }
    return std::nullopt;
}

void openWindow(const std::shared_ptr<WindowNotifier::State>& state, QPoint at, const QString& title,
                const QString& description)
{
    auto* window = new NotifyWindow;
    window->setLeft(at.x());
    window->setTop(at.y());
    window->setTitle(title);
    window->WindowTitle = title;
    if (window->Description)
        window->Description->setText(description);
    // Its place is free again when it closes: the next waiting notification may take it.
    window->onClosed = [weak = std::weak_ptr<WindowNotifier::State>(state)] {
        if (const auto state = weak.lock())
            WindowNotifier::showWaiting(state);
    };
    window->Show();
}

} // namespace

WindowNotifier::WindowNotifier() : m_state(std::make_shared<State>()) {}

void WindowNotifier::setOnSkipped(std::function<void(int count, const QStringList& titles)> onSkipped)
{
    m_state->onSkipped = std::move(onSkipped);
}

QStringList WindowNotifier::TakeWaiting(int* skipped)
{
    QStringList titles;
    for (const State::Pending& p : std::exchange(m_state->waiting, {}))
        titles.append(p.title);
    if (skipped)
        *skipped = std::exchange(m_state->skipped, 0);
    m_state->skippedTitles.clear();
    return titles;
}

void WindowNotifier::Show(const QString& name, const QString& title, const QString& description, bool sticky)
{
    Q_UNUSED(name);
    Q_UNUSED(sticky);
    if (m_state->waiting.size() >= kMaxWaiting) {
        ++m_state->skipped;
        QStringList& titles = m_state->skippedTitles;
        if (titles.size() < kMaxSkippedTitles && !titles.contains(title))
            titles.append(title);
        return;
    }
    m_state->waiting.append({title, description});
    showWaiting(m_state);
}

void WindowNotifier::showWaiting(const std::shared_ptr<State>& state)
{
    if (state->showing)
        return;
    state->showing = true;
    while (!state->waiting.isEmpty()) {
        const std::optional<QPoint> at = freePlace();
        if (!at)
            break;
        const State::Pending next = state->waiting.takeFirst();
        openWindow(state, *at, next.title, next.description);
    }
    state->showing = false;
    // The waiting ones are all shown: those that found the list full are told as one count.
    if (state->waiting.isEmpty() && state->skipped > 0 && state->onSkipped) {
        const int skipped = std::exchange(state->skipped, 0);
        state->onSkipped(skipped, std::exchange(state->skippedTitles, {}));
    }
}
