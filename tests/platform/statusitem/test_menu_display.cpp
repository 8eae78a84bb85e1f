// A menu taller than the screen, on the test X server, driven with the real mouse (xdotool):
// it scrolls instead of spreading into columns, and its last item can be reached and chosen.
#include "support/TestEnv.h"
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool onDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

class CountingItem : public NSMenuItemMBS {
public:
    void Event_Action() override { ++actions; }
    int actions = 0;
};

bool xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

bool moveMouse(QPoint to)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

// The visible part of an action in the open menu, in screen coordinates (empty when it is
// scrolled out of sight).
QRect shownRect(QMenu* menu, QAction* action)
{
    const QRect rect = menu->actionGeometry(action).intersected(menu->rect());
    return rect.isEmpty() ? QRect() : QRect(menu->mapToGlobal(rect.topLeft()), rect.size());
}

} // namespace

// The status menu with 200 accounts (and a submenu of 1,000 messages): the menu stays within
// the screen in one column, and the mouse scrolls it down to its last item and chooses it.
// Before, such a menu was laid out in columns that ran off the screen, and Quit could not be
// reached with the mouse.
TEST(MenuOnDisplay, ATallMenuScrollsAndItsLastItemIsReachedByMouse)
{
    REQUIRE_DISPLAY();
    if (!onDisplay())
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        int middleItems;
        bool wheel;   // scrolled with the mouse wheel, else by resting the mouse on the bottom edge
    };
    // Resting on the edge scrolls one item every 50 ms, the wheel one item a notch.
    const Case cases[] = {{"status menu with 200 accounts", 200, false}, {"submenu of 1,000 messages", 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSMenuMBS menu;
        QList<std::shared_ptr<NSMenuItemMBS>> keep;
        for (int i = 0; i < c.middleItems; ++i) {
            auto item = std::make_shared<NSMenuItemMBS>();
            item->CreateMenuItem(QStringLiteral("account%1@example.org (12)").arg(i));
            menu.addItem(item);
        }
        auto separator = std::make_shared<NSMenuItemMBS>();
        separator->CreateSeparator();
        menu.addItem(separator);
        auto preferences = std::make_shared<CountingItem>();
        preferences->CreateMenuItem(QStringLiteral("Preferences..."));
        menu.addItem(preferences);
        auto quit = std::make_shared<CountingItem>();
        quit->CreateMenuItem(QStringLiteral("Quit Lumbrel"));
        menu.addItem(quit);

        // Opened below a tray icon at the top right, as the status menu is.
        QMenu* qmenu = menu.qmenu();
        qmenu->popup(QPoint(screen.right() - 20, screen.top() + 30));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qmenu, 5000));
        // One column, within the screen.
        const QRect frame = qmenu->geometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                             << frame.height();
        QSet<int> columns;
        for (QAction* a : qmenu->actions())
            columns.insert(qmenu->actionGeometry(a).x());
        EXPECT_EQ(columns.size(), 1) << "the menu spreads into columns";
        ASSERT_TRUE(shownRect(qmenu, quit->qaction()).isEmpty()) << "the menu is not taller than the screen";

        // The mouse rests on the bottom edge of the menu, or turns its wheel over the menu: it
        // scrolls down to its end.
        if (c.wheel) {
            ASSERT_TRUE(moveMouse(frame.center()));
            ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"),
                                 QString::number(c.middleItems + 10), QStringLiteral("--delay"), QStringLiteral("2"),
                                 QStringLiteral("5")}));
        } else {
            ASSERT_TRUE(moveMouse(QPoint(frame.center().x(), frame.bottom() - 3)));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shownRect(qmenu, quit->qaction()).isEmpty(); }, 30000))
            << "the last item never scrolled into sight";
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownRect(qmenu, quit->qaction()).height()
                                                 == qmenu->actionGeometry(quit->qaction()).height(); }, 5000));
        // It is chosen with a click.
        const QPoint at = shownRect(qmenu, quit->qaction()).center();
        ASSERT_TRUE(moveMouse(at));
        ASSERT_TRUE(QTest::qWaitFor([&] { return qmenu->activeAction() == quit->qaction(); }, 5000))
            << "the mouse does not point at the last item";
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return quit->actions == 1; }, 5000));
        EXPECT_EQ(preferences->actions, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !qmenu->isVisible(); }, 5000));
        moveMouse(QPoint(screen.left() + 5, screen.bottom() - 5));
    }
}
