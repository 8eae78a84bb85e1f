// The notification window on the test X server: it comes to the front without taking the
// keyboard from the window the user is typing in.
#include "support/TestEnv.h"
#include "app/App.h"
#include "app/NotifyWindow.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool onDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The window that has the keyboard now.
bool hasFocus(QWidget* w) { return w && w->windowHandle() && QGuiApplication::focusWindow() == w->windowHandle(); }

} // namespace

TEST(NotifyWindowOnDisplay, ComesToTheFrontWithoutTakingTheKeyboard)
{
    REQUIRE_DISPLAY();
    if (!onDisplay())
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";

    // The window the user types in.
    QPointer<rb::Window> typing = new rb::Window;
    typing->setWidth(300);
    typing->setHeight(200);
    typing->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(typing, 5000));
    ASSERT_EVENTUALLY(hasFocus(typing), 5000);

    // No notification service: the post opens our own window.
    App app;
    const int before = rb::WindowCount();
    app.GrowlNotify(QStringLiteral("a@b.example"), QStringLiteral("a@b.example"), QStringLiteral("Van: x"), false);
    ASSERT_EQ(rb::WindowCount(), before + 1);
    QPointer<NotifyWindow> note = qobject_cast<NotifyWindow*>(rb::WindowAt(0));
    ASSERT_FALSE(note.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(note, 5000));
    EXPECT_TRUE(note->isVisible());
    // Any focus change it caused would arrive within this time.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !hasFocus(typing); }, 1000))
        << "the notification window took the keyboard";
    EXPECT_FALSE(hasFocus(note));

    // An ordinary window shown the same way does take it, so the check above can see a change.
    QPointer<rb::Window> other = new rb::Window;
    other->Show();
    EXPECT_EVENTUALLY(hasFocus(other), 5000);

    note->Close();
    other->Close();
    typing->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
