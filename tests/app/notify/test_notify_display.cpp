// The notification window on the test X server: it comes to the front without taking the
// keyboard from the window the user is typing in; its fade reaches the X server (where a
// compositor reads it); a burst of windows stays on the screen.
#include "support/TestEnv.h"
#include "app/App.h"
#include "app/NotifyWindow.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool onDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The window that has the keyboard now.
bool hasFocus(QWidget* w) { return w && w->windowHandle() && QGuiApplication::focusWindow() == w->windowHandle(); }

// What an X tool prints about a window (xprop, xwininfo).
QString askX(const QString& program, QStringList arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(5000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The window's _NET_WM_WINDOW_OPACITY as the X server holds it; -1 when it is not set.
qint64 serverOpacity(QWidget* w)
{
    const QString out = askX(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()),
                                                      QStringLiteral("_NET_WM_WINDOW_OPACITY")});
    const auto m = QRegularExpression(QStringLiteral("= (\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The window's rectangle on the screen as the X server has it.
QRect serverGeometry(QWidget* w)
{
    const QString out = askX(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w->winId())});
    auto field = [&](const char* name) {
        const auto m = QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -100000;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QList<NotifyWindow*> notifyWindows()
{
    QList<NotifyWindow*> list;
    for (int i = 0; i < rb::WindowCount(); ++i)
        if (auto* w = qobject_cast<NotifyWindow*>(rb::WindowAt(i)))
            list.append(w);
    return list;
}

} // namespace

// Each fade step reaches the X server: after the fade-in the window's opacity property is full
// there. Before, Qt held the change back until it next handled X events, and while only the
// fade's timers ran the server kept the opacity at 0 for the window's whole life.
TEST(NotifyWindowOnDisplay, TheFadeReachesTheXServer)
{
    REQUIRE_DISPLAY();
    if (!onDisplay())
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";
    App app;   // no notification service: our own window
    app.GrowlNotify(QStringLiteral("a@b.example"), QStringLiteral("a@b.example"), QStringLiteral("Van: x"), false);
    QPointer<NotifyWindow> note = notifyWindows().value(0);
    ASSERT_FALSE(note.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(note, 5000));
    ASSERT_EVENTUALLY(note->StartTimer->Mode() == rb::Timer::ModeOff, 5000);
    EXPECT_EQ(serverOpacity(note), 0xffffffffLL) << "the fade-in did not reach the X server";

    // Half-way through the fade-out the server has the value of the last step.
    note->Timer1->fire();
    for (int i = 0; i < 5; ++i)
        note->StopTimer->fire();
    const qint64 halfWay = serverOpacity(note);
    EXPECT_GT(halfWay, 0x60000000LL);
    EXPECT_LT(halfWay, 0xa0000000LL);
    note->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fifteen notifications at once: every window lies wholly within the screen's usable area, as
// the X server places it, from the first to the last of their lives, and each one is shown.
// Before, they went down to y = 1191 on a 768-pixel screen.
TEST(NotifyWindowOnDisplay, ABurstOfWindowsStaysOnTheScreen)
{
    REQUIRE_DISPLAY();
    if (!onDisplay())
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";
    const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
    App app;
    const int posts = 15;
    for (int i = 0; i < posts; ++i)
        app.GrowlNotify(QStringLiteral("a@b.example"), QStringLiteral("a@b.example"), QString::number(i), false);

    QSet<QString> seen;
    // Their lives, driven by their own timers one step at a time: the oldest lives out first.
    for (int round = 0; round < 3 * posts && !notifyWindows().isEmpty(); ++round) {
        const auto open = notifyWindows();
        for (NotifyWindow* w : open) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 5000));
            const QRect onServer = serverGeometry(w);
            ASSERT_TRUE(usable.contains(onServer)) << "window " << w->Description->Text().toStdString() << " at "
                                                   << onServer.x() << "," << onServer.y() << " "
                                                   << onServer.width() << "x" << onServer.height();
            seen.insert(w->Description->Text());
        }
        QPointer<NotifyWindow> oldest = open.last();
        while (oldest && oldest->StartTimer->Mode() != rb::Timer::ModeOff)
            oldest->StartTimer->fire();
        oldest->Timer1->fire();
        for (int step = 0; step < 100 && oldest && !oldest->isClosed(); ++step)
            oldest->StopTimer->fire();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(seen.size(), posts);
    EXPECT_TRUE(notifyWindows().isEmpty());
}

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
