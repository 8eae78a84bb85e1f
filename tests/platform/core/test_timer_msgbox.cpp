/*
 * Checks the timer's modes and countdown, and the two ways a message can go: to a function a test
 * puts into rb::outside(), or to a real QMessageBox. Firing and modal boxes depend on the Qt event
 * loop, which runs inside qWaitFor or inside the box's own blocking call. The object behind
 * outside() is shared, so a test that sets a double calls resetOutside() before the locals it
 * captured go away.
 */
#include "ui/MsgBox.h"
#include "core/Outside.h"
#include "core/Timer.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using rb::Timer;

TEST(Timer, ModesOffOnceAndRepeating)
{
    Timer t;
    int fired = 0;
    t.onAction = [&] { ++fired; };
    EXPECT_EQ(t.Mode(), Timer::ModeOff);
    EXPECT_FALSE(t.isRunning());

    // Once: fires one time, then is off.
    t.setPeriod(10);
    t.setMode(Timer::ModeSingle);
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
    // The mode itself falls back to off, so another shot needs setMode again.
    EXPECT_EQ(t.Mode(), Timer::ModeOff);
    EXPECT_FALSE(t.isRunning());

    // Repeating: keeps firing until set off.
    fired = 0;
    t.setMode(Timer::ModeMultiple);
    // At least 3, as several shots may pass between two looks at the condition.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= 3; }, 5000));
    EXPECT_EQ(t.Mode(), Timer::ModeMultiple);
    t.setMode(Timer::ModeOff);
    EXPECT_FALSE(t.isRunning());

    // A mode outside 0..2 is off.
    t.setMode(7);
    EXPECT_EQ(t.Mode(), Timer::ModeOff);
}

TEST(Timer, SettingModeOrPeriodRestartsTheCountdown)
{
    Timer t;
    t.setPeriod(60000);
    EXPECT_FALSE(t.isRunning()) << "a period alone starts nothing";
    t.setMode(Timer::ModeMultiple);
    EXPECT_GT(t.remainingTime(), 59000);
    // A new period on a running timer takes effect at once: the time left drops from about 60000
    // to at most 30000.
    t.setPeriod(30000);
    EXPECT_LE(t.remainingTime(), 30000);
    EXPECT_GT(t.remainingTime(), 29000);
    t.setPeriod(-5);
    EXPECT_EQ(t.Period(), 0);
}

TEST(MsgBox, GoesToTheOutsideDoubleWhenSet)
{
    QStringList shown;
    rb::outside().msgBox = [&](const QString& m) { shown << m; };
    rb::MsgBox(QStringLiteral("NSStatusItem not available."));
    rb::resetOutside();
    EXPECT_EQ(shown, QStringList{QStringLiteral("NSStatusItem not available.")});
}

TEST(MsgBox, ShowsAModalBoxWithItsTextAsPlainText)
{
    QString text;
    // Starts as the wrong value, so that PlainText below proves the poll really saw the box.
    Qt::TextFormat format = Qt::RichText;
    bool modal = false;
    // Looks at the box once it is open, then closes it (polling, with a deadline).
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            format = box->textFormat();
            modal = box->isModal();
            box->accept();
            poll.stop();
        } else if (clock.elapsed() > 5000) {
            poll.stop();
            // Past the deadline, a box that never became the active modal one is closed too, so
            // the test fails on its starting values instead of hanging.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    box->reject();
        }
    });
    // Must run before MsgBox, which blocks until the box is closed; the poll then fires from the
    // box's own event loop.
    poll.start();
    rb::MsgBox(QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(text, QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(modal);
}

// The user interface's services, installed by the test main as by the program: a test's double
// goes away at the reset, the installed service comes back.
TEST(UiServices, ResetBringsBackTheInstalledServices)
{
    auto& o = rb::outside();
    ASSERT_TRUE(o.noticeBox && o.clipboardText && o.setClipboardText);
    QStringList shown;
    o.noticeBox = [&](const QString& m) { shown << m; };
    o.setClipboardText = [](const QString&) {};
    o.noticeBox(QStringLiteral("to the double"));
    rb::resetOutside();
    EXPECT_EQ(shown, QStringList{QStringLiteral("to the double")});
    ASSERT_TRUE(o.noticeBox && o.clipboardText && o.setClipboardText);

    // Shows that the double is gone: the empty function set above would leave the clipboard as it
    // was.
    o.setClipboardText(QStringLiteral("on the clipboard"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard"));
    EXPECT_EQ(o.clipboardText(), QStringLiteral("on the clipboard"));

    // The real box: back from the call while the box is still open.
    o.noticeBox(QStringLiteral("<i>still open</i>"));
    // noticeBox hands back no pointer, so the box is found among the top-level windows by its
    // text.
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == "<i>still open</i>")
            box = b;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // The box does not block and would otherwise stay open into later tests.
    box->close();
}
