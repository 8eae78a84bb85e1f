#pragma once
// Keys as the window system gives them to a window: to the control that has the keyboard focus
// at that moment. A key held down arrives as its press, then the repeats the keyboard sends
// while it is held (each a release and a press marked as repeats), then its release.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace heldkeys {

inline void sendKey(QEvent::Type type, Qt::Key key, bool autoRepeat = false)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no control has the keyboard focus";
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(focus, &event);
}

inline void holdKey(Qt::Key key, int repeats = 10)
{
    sendKey(QEvent::KeyPress, key);
    for (int i = 0; i < repeats; ++i) {
        sendKey(QEvent::KeyRelease, key, true);
        sendKey(QEvent::KeyPress, key, true);
    }
    sendKey(QEvent::KeyRelease, key);
}

} // namespace heldkeys
