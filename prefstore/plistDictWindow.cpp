// Window records of the property-list node: a window's title and the frame of its content area.
#include "prefstore/plistDict.h"

#include "ui/Screen.h"
#include "ui/Window.h"

#include <QRect>
#include <algorithm>

namespace {

// Farthest from the origin that a record may put a window before the frame is computed.
constexpr int kFarthest = 1 << 24;

// The screens together; empty when there is none.
QRect allScreens()
{
    QRect all;
    for (int i = 0; i < rb::ScreenCount(); ++i)
        all |= rb::Screen(i).full;
    return all;
}

// The frame moved onto the main screen's usable area when it meets no screen's usable area.
QRect onSomeScreen(const QRect& frame)
{
    for (int i = 0; i < rb::ScreenCount(); ++i)
        if (rb::Screen(i).available.intersects(frame))
            return frame;
    const QRect area = rb::Screen(0).available;
    if (area.isEmpty())
        return frame;
    const int x = std::max(area.left(), std::min(frame.x(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - frame.height()));
    return QRect(x, y, frame.width(), frame.height());
}

} // namespace

bool plistDict::recordKeyOK(const QString& key)
{
    const QString held = types.value(key);
    if (!types.contains(key) || held == QLatin1String("dict"))
        return true;
    SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a ") + held);
    return false;
}

void plistDict::writeWindow(rb::Window& window)
{
    SetString(QStringLiteral("windowName"), window.Title());
    if (!Exists(QStringLiteral("WindowPos")))
        AddChild(QStringLiteral("WindowPos"));
    const auto pos = childNamed(QStringLiteral("WindowPos"));
    if (!pos)
        return;
    pos->SetInteger(QStringLiteral("left"), window.Left());
    pos->SetInteger(QStringLiteral("top"), window.Top());
    pos->SetInteger(QStringLiteral("width"), window.Width());
    pos->SetInteger(QStringLiteral("height"), window.Height());
}

void plistDict::SetWindow(const QString& key, rb::Window& window)
{
    clearError();
    if (!recordKeyOK(key))
        return;
    if (const auto record = childNamed(key); record && !record->recordKeyOK(QStringLiteral("WindowPos")))
        return;
    if (!Exists(key))
        AddChild(key);
    searched.insert(key, false);
    if (const auto record = childNamed(key))
        record->writeWindow(window);
}

void plistDict::GetWindow(const QString& key, rb::Window& window)
{
    if (!Exists(key))
        SetWindow(key, window);
    if (!recordKeyOK(key))
        return;
    const auto record = childNamed(key);
    if (!record)
        return;
    // Check the whole record before anything of the window changes.
    if (!record->recordKeyOK(QStringLiteral("WindowPos")))
        return;
    const QString nameType = record->types.value(QStringLiteral("windowName"));
    if (nameType == QLatin1String("dict") || nameType == QLatin1String("array")) {
        SetError(true, QStringLiteral("Type Mismatch: windowName is a ") + nameType);
        return;
    }

    const QString title = record->GetString(QStringLiteral("windowName"));
    const auto pos = record->child(QStringLiteral("WindowPos"));
    if (!pos)
        return;
    const int left = pos->GetInteger(QStringLiteral("left"));
    const int top = pos->GetInteger(QStringLiteral("top"));
    // A record without a usable size keeps the window's present one, and stores it.
    auto size = [&](const QString& k, int present) {
        if (pos->Exists(k)) {
            const int v = pos->GetInteger(k);
            if (v > 0)
                return v;
        }
        pos->SetInteger(k, present);
        return present;
    };
    int width = size(QStringLiteral("width"), window.Width());
    int height = size(QStringLiteral("height"), window.Height());
    // No record makes a window larger than the screens together (the window system would be
    // asked for gigabytes of window), and a position far beyond them is brought near before the
    // frame is computed, so that nothing overflows. The record keeps what it held.
    const QRect screens = allScreens();
    width = std::min(width, screens.isEmpty() ? kFarthest : screens.width());
    height = std::min(height, screens.isEmpty() ? kFarthest : screens.height());
    const int nearLeft = std::clamp(left, -kFarthest, kFarthest);
    const int nearTop = std::clamp(top, -kFarthest, kFarthest);

    window.setTitle(title);
    const QRect frame = onSomeScreen(QRect(nearLeft, nearTop, width, height));
    window.setLeft(frame.x());
    window.setTop(frame.y());
    window.setWidth(frame.width());
    window.setHeight(frame.height());
}

void plistDict::AppendWindow(rb::Window& window)
{
    appendRecord([&](plistDict& record) { record.writeWindow(window); });
}
