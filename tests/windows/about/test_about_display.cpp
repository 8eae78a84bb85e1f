// The About window on a real X server: where it lands, what it shows, and that a real mouse
// click closes it.
#include "windows/about/AboutWindow.h"
#include "resources/BuiltinResources.h"

#include "support/TestEnv.h"
#include "ui/Screen.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool onDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Clicks the real mouse at a point of the screen.
bool clickAt(const QPoint& global)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return false;
    return QProcess::execute(xdotool, {QStringLiteral("mousemove"), QString::number(global.x()),
                                       QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")})
        == 0;
}

AboutWindow* shownWindow()
{
    AboutWindow* w = AboutWindow::instance();
    if (!QTest::qWaitForWindowExposed(w, 5000))
        return nullptr;
    return w;
}

} // namespace

TEST(AboutWindowOnDisplay, ClicksAndSplash)
{
    REQUIRE_DISPLAY();
    if (!onDisplay())
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool";

    // Shown centred on the usable area, frameless, black with the picture and white lines.
    QPointer<AboutWindow> w = shownWindow();
    ASSERT_FALSE(w.isNull());
    const auto screen = rb::Screen(0);
    EXPECT_EQ(w->frameGeometry(), w->geometry());
    EXPECT_EQ(w->Left(), screen.AvailableLeft() + (screen.AvailableWidth() - 300) / 2);
    EXPECT_EQ(w->Top(), screen.AvailableTop() + (screen.AvailableHeight() - 247) / 2);
    QImage shot;
    EXPECT_EVENTUALLY(
        (shot = QGuiApplication::primaryScreen()->grabWindow(0, w->Left(), w->Top(), 300, 247).toImage(),
         !shot.isNull() && QColor(shot.pixel(150, 190)) == QColor(0, 0, 0)),
        5000);
    bool white = false;
    for (int y = 132; y < 152 && !white; ++y)
        for (int x = 0; x < 300 && !white; ++x)
            white = QColor(shot.pixel(x, y)).lightness() > 200;
    EXPECT_TRUE(white) << "no white text on the version line";

    // A real click on a label closes it.
    auto* line = w->ControlNamed<rb::StaticText>(QStringLiteral("StaticText3"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(clickAt(line->mapToGlobal(QPoint(150, 10))));
    EXPECT_EVENTUALLY(AboutWindow::openWindow() == nullptr, 5000);
    EXPECT_EVENTUALLY(w.isNull(), 5000);

    // So does a click on the background of a fresh one.
    w = shownWindow();
    ASSERT_FALSE(w.isNull());
    ASSERT_TRUE(clickAt(w->mapToGlobal(QPoint(150, 190))));
    EXPECT_EVENTUALLY(AboutWindow::openWindow() == nullptr, 5000);

    // As a splash it closes by itself when its timer runs out (shortened here).
    w = shownWindow();
    ASSERT_FALSE(w.isNull());
    auto* timer = w->ControlNamed<rb::Timer>(QStringLiteral("Timer1"));
    timer->setPeriod(200);
    timer->setMode(rb::Timer::ModeSingle);
    w->Show();
    EXPECT_EVENTUALLY(w.isNull(), 5000);
}
