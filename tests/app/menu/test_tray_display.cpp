// The real program on the test X server: its icon docks in the tray, a click opens the status
// menu with the expected titles, the Quit item ends it with exit code 0, and each account with a
// server is connected at start. Without a tray it shows its message and ends with exit code 0.
// These tests share the one tray of the test display and run one at a time.
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHostAddress>
#include <gtest/gtest.h>

namespace {

using programtest::click;
using programtest::clickPoint;
using programtest::keys;
using programtest::pollUntil;
using programtest::readFile;
using programtest::runTool;
using programtest::trayIcon;

QImage screenshot(const QString& display)
{
    return QImage::fromData(runTool(display, QStringLiteral("/usr/bin/import"),
                                    {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
                            "PNG");
}

// Pixels of the area that differ clearly from the colour of its bottom-left corner (the tray
// panel's background around the icon).
int drawnPixels(const QImage& shot, const QRect& area)
{
    if (shot.isNull() || area.isEmpty())
        return 0;
    const QColor background = shot.pixelColor(area.left(), area.bottom());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue()) > 60)
                ++count;
        }
    return count;
}

// Pixels of the area in the red of the program's icon (its badge at the top right); the
// built-in icon has none.
int redPixels(const QImage& shot, const QRect& area)
{
    if (shot.isNull() || area.isEmpty())
        return 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 170 && c.green() < 100 && c.blue() < 100)
                ++count;
        }
    return count;
}

// The real program, writing each menu it opens to its menu log.
class Program : public programtest::ProgramRun {
public:
    explicit Program(const QString& display, const QString& binary = defaultBinary())
        : ProgramRun(display, binary)
    {
        logMenus();
    }
};

const QByteArray kMenuNoAccounts =
    "About Lumbrel...\n-\nCheck Now\n-\nPreferences...\n-\nQuit Lumbrel\n\n";

class TrayDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        REQUIRE_TRAY();
        display = *testenv::var("TEST_DISPLAY");
    }
    QString display;
};

} // namespace

TEST_F(TrayDisplay, IconDocksAndBothClicksOpenTheMenuAndQuitEndsTheProgram)
{
    Program program(display);
    ASSERT_TRUE(program.start());

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    // The icon is drawn: non-background pixels in its upper rows (the lower ones may lie under
    // the start-up notification window).
    const QRect visible(icon->left(), icon->top(), icon->width(), qMin(icon->height(), 14 - icon->top()));
    int drawn = 0;
    ASSERT_TRUE(pollUntil([&] { return (drawn = drawnPixels(screenshot(display), visible)) >= 12; }, 10000))
        << "icon area " << visible.x() << "," << visible.y() << " " << visible.width() << "x" << visible.height()
        << " shows " << drawn << " drawn pixels";
    // It is the program's own picture, not the built-in icon.
    int red = 0;
    ASSERT_TRUE(pollUntil([&] { return (red = redPixels(screenshot(display), visible)) >= 6; }, 10000))
        << "the icon shows " << red << " pixels of its red badge";

    // A right click opens the menu ...
    click(display, clickPoint(*icon), 3);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    keys(display, {QStringLiteral("Escape")});
    // ... and so does a left click.
    click(display, clickPoint(*icon), 1);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts + kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    EXPECT_TRUE(program.running());

    // The last item, Quit Lumbrel, ends the program with exit code 0.
    keys(display, {QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForExit(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST_F(TrayDisplay, WithoutItsPictureTheIconIsTheBuiltInOne)
{
    // A copy of the program with no Resources folder beside it: "Lumbrel_22.png" cannot be found.
    QTemporaryDir bare;
    const QString binary = bare.filePath(QStringLiteral("lumbrel"));
    ASSERT_TRUE(QFile::copy(Program::defaultBinary(), binary));
    ASSERT_TRUE(QFile::setPermissions(binary, QFile::permissions(binary) | QFileDevice::ExeOwner));
    Program program(display, binary);
    ASSERT_TRUE(program.start());

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    const QRect visible(icon->left(), icon->top(), icon->width(), qMin(icon->height(), 14 - icon->top()));
    int drawn = 0;
    ASSERT_TRUE(pollUntil([&] { return (drawn = drawnPixels(screenshot(display), visible)) >= 12; }, 10000))
        << "the built-in icon shows " << drawn << " drawn pixels";
    EXPECT_EQ(redPixels(screenshot(display), visible), 0) << "the built-in icon has no red badge";
    click(display, clickPoint(*icon), 1);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    keys(display, {QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForExit(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST_F(TrayDisplay, AccountsGetItemsConnectAtStartAndOpenTheMailApplication)
{
    // Two POP3 servers of this test's own; they accept and say nothing.
    QTcpServer first, second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> atFirst, atSecond;
    QObject::connect(&first, &QTcpServer::newConnection, [&] { atFirst << first.nextPendingConnection(); });
    QObject::connect(&second, &QTcpServer::newConnection, [&] { atSecond << second.nextPendingConnection(); });

    Program program(display);
    const auto account = [](const QString& email, const QString& server, int port) {
        return programtest::Account{.email = email, .server = server, .port = port, .user = QStringLiteral("user")};
    };
    ASSERT_FALSE(program
                     .writePreferences(programtest::preferenceText(
                         {account(QStringLiteral("ann@first.test"), QStringLiteral("127.0.0.1"), first.serverPort()),
                          account(QStringLiteral("bob@blank.test"), QString(), 110),
                          account(QStringLiteral("cas & co@second.test"), QStringLiteral("127.0.0.1"),
                                  second.serverPort())},
                         {}))
                     .isEmpty());
    // The default mail application: a script that writes down that it was started.
    ASSERT_TRUE(program.setMailApplication(
        "#!/bin/sh\n{ echo started; for a in \"$@\"; do echo \"arg:$a\"; done; echo end; } > '"
        + program.path(QStringLiteral("mail-started")).toUtf8() + "'\n"));
    ASSERT_TRUE(program.start());

    // Each account with a server is connected at start, once.
    ASSERT_TRUE(pollUntil([&] { return atFirst.size() == 1 && atSecond.size() == 1; }, 20000))
        << atFirst.size() << " " << atSecond.size();

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    click(display, clickPoint(*icon), 1);
    const QByteArray expected = "About Lumbrel...\n-\nCheck Now\n-\nann@first.test\ncas & co@second.test\n"
                                "-\nPreferences...\n-\nQuit Lumbrel\n\n";
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == expected; }, 10000))
        << readFile(program.menuLog()).toStdString();
    // The first account's item opens the default mail application: About, Check Now, then it.
    keys(display, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(pollUntil([&] { return readFile(program.path(QStringLiteral("mail-started"))) == "started\nend\n"; }, 10000))
        << readFile(program.path(QStringLiteral("mail-started"))).toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(atFirst.size(), 1);
    EXPECT_EQ(atSecond.size(), 1);
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}

// With 200 accounts the status menu is taller than the screen: it stays on the screen in one
// column and scrolls, so the mouse reaches Quit at its end. Before, the menu spread into columns
// off the screen and Quit could not be reached with the mouse.
TEST_F(TrayDisplay, WithTwoHundredAccountsTheMouseReachesQuit)
{
    // One POP3 server for all; it accepts and says nothing, so no account gives a notice.
    QTcpServer server;
    server.setListenBacklogSize(1000);   // all 200 connect at once
    server.setMaxPendingConnections(1000);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> connections;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (server.hasPendingConnections())
            connections << server.nextPendingConnection();
    });
    Program program(display);
    QList<programtest::Account> accounts;
    const int count = 200;
    for (int i = 0; i < count; ++i)
        accounts << programtest::Account{.email = QStringLiteral("user%1@many.test").arg(i),
                                         .server = QStringLiteral("127.0.0.1"),
                                         .port = server.serverPort(),
                                         .user = QStringLiteral("user")};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText(accounts, {})).isEmpty());
    ASSERT_TRUE(program.start());
    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    ASSERT_TRUE(pollUntil([&] { return connections.size() == count; }, 20000)) << connections.size();

    click(display, clickPoint(*icon), 1);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()).endsWith("Quit Lumbrel\n\n"); }, 10000))
        << readFile(program.menuLog()).toStdString();
    // The menu: the program's window taller than half the screen.
    const QString screenSize = QString::fromUtf8(runTool(display, QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}));
    const int screenWidth = screenSize.section(QLatin1Char(' '), 0, 0).toInt();
    const int screenHeight = screenSize.section(QLatin1Char(' '), 1, 1).trimmed().toInt();
    ASSERT_GT(screenHeight, 0);
    QRect menu;
    ASSERT_TRUE(pollUntil([&] {
        for (const QString& w : programtest::visibleWindows(display, program.process().processId())) {
            const QRect r(w.section(QLatin1Char(','), 0, 0).toInt(), w.section(QLatin1Char(','), 1).section(QLatin1Char(' '), 0, 0).toInt(),
                          w.section(QLatin1Char(' '), 1).section(QLatin1Char('x'), 0, 0).toInt(),
                          w.section(QLatin1Char('x'), -1).toInt());
            if (r.height() > screenHeight / 2)
                menu = r;
        }
        return !menu.isEmpty();
    }, 10000)) << "no menu window";
    EXPECT_TRUE(QRect(0, 0, screenWidth, screenHeight).contains(menu))
        << menu.x() << "," << menu.y() << " " << menu.width() << "x" << menu.height();
    EXPECT_LT(menu.width(), 400) << "the menu spreads into columns";

    // The mouse rests on the menu's bottom edge: the menu scrolls until Quit, its last item, is
    // there, under the mouse. Each look waits for the menu to stand still, then clicks.
    const QPoint bottom(menu.center().x(), menu.bottom() - 3);
    runTool(display, QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(bottom.x()), QString::number(bottom.y())});
    auto menuPicture = [&] {
        return runTool(display, QStringLiteral("/usr/bin/import"),
                       {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                        QStringLiteral("%1x%2+%3+%4").arg(menu.width()).arg(menu.height()).arg(menu.x()).arg(menu.y()),
                        QStringLiteral("png:-")});
    };
    bool quit = false;
    for (int attempt = 0; attempt < 10 && !quit; ++attempt) {
        QByteArray last = menuPicture();
        ASSERT_TRUE(pollUntil([&] {
            const QByteArray now = menuPicture();
            const bool still = now == last;
            last = now;
            return still;
        }, 30000)) << "the menu never stood still";
        click(display, bottom, 1);
        quit = program.waitForExit(2000);
    }
    ASSERT_TRUE(quit) << "Quit was not reached";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST(NoTray, MessageThenExitCodeZero)
{
    if (!testenv::var("TEST_DISPLAY"))
        GTEST_SKIP() << "needs the test environment's X server (TEST_DISPLAY is not set; run through ./run-tests.sh)";
    // An X server of this test's own, with no tray on it.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted(5000));
    struct StopX {
        QProcess& p;
        ~StopX()
        {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(2000);
            }
        }
    } stopX{xvfb};
    QByteArray number;
    ASSERT_TRUE(pollUntil([&] {
        number += xvfb.readAllStandardOutput();
        return number.contains('\n');
    }, 20000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    Program program(display);
    program.setEnv(QStringLiteral("LUMBREL_TEST_TRAY_WAIT_MS"), QStringLiteral("1000")); // not the full wait for a tray
    ASSERT_TRUE(program.start());
    // The message box: a dialog window of the program's, while the program waits for it.
    QString dialog;
    ASSERT_TRUE(pollUntil([&] {
        const QStringList ids = QString::fromUtf8(runTool(display, QStringLiteral("xdotool"),
                                                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                           QStringLiteral("--class"), QStringLiteral("lumbrel")}))
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString type = QString::fromUtf8(runTool(display, QStringLiteral("xprop"),
                                                           {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")}));
            if (type.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"))) {
                dialog = id;
                return true;
            }
        }
        return false;
    }, 20000)) << "no message box";
    EXPECT_TRUE(program.running()) << "the program must wait for the message to be read";
    EXPECT_EQ(readFile(program.menuLog()), QByteArray()) << "no menu without a tray";

    // Its OK button ends the program, with exit code 0.
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    keys(display, {QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForExit(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}
