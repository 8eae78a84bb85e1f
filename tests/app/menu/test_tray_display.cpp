// The real program on the test X server: its icon docks in the tray, a click opens the status
// menu with the expected titles, the Quit item ends it with exit code 0, and each account with a
// server is connected at start. Without a tray it shows its message and ends with exit code 0.
// These tests share the one tray of the test display and run one at a time.
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QCoreApplication>
#include <QHostAddress>
#include <gtest/gtest.h>

#include <functional>

namespace {

template <class F> bool pollUntil(F condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return condition();
}

// Runs a helper program on the display; its standard output.
QByteArray runTool(const QString& display, const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

QImage screenshot(const QString& display)
{
    return QImage::fromData(runTool(display, QStringLiteral("/usr/bin/import"),
                                    {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
                            "PNG");
}

struct Geometry {
    QString name;
    QRect rect;   // absolute
};

// The windows of the display, from xwininfo's tree.
QList<Geometry> windows(const QString& display)
{
    const QString tree = QString::fromUtf8(runTool(display, QStringLiteral("xwininfo"),
                                                   {QStringLiteral("-root"), QStringLiteral("-tree")}));
    static const QRegularExpression line(
        QStringLiteral("0x[0-9a-f]+ \"([^\"]*)\":.*?\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    QList<Geometry> out;
    for (const QString& l : tree.split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch())
            out.append({m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                             m.captured(3).toInt())});
    }
    return out;
}

// The program's icon window: a "Lumbrel" window inside the tray's panel.
std::optional<QRect> trayIcon(const QString& display)
{
    const auto all = windows(display);
    for (const auto& panel : all) {
        if (panel.name != QLatin1String("panel"))
            continue;
        for (const auto& w : all)
            if (w.name == QLatin1String("Lumbrel") && panel.rect.contains(w.rect) && w.rect.width() > 4)
                return w.rect;
    }
    return std::nullopt;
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

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The real program with a configuration folder of its own.
class Program {
public:
    explicit Program(const QString& display, const QString& binary = testenv::buildDir() + QStringLiteral("/lumbrel"))
        : m_binary(binary)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), display);
        m_env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_env.insert(QStringLiteral("LUMBREL_TEST_MENU_LOG"), menuLog());
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString config() const { return m_dir.filePath(QStringLiteral("config")); }
    QString menuLog() const { return m_dir.filePath(QStringLiteral("menu.log")); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    bool start()
    {
        if (!QFileInfo(m_binary).isExecutable())
            return false;
        m_process.setProcessEnvironment(m_env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(m_binary, {});
        return m_process.waitForStarted(5000);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int ms) { return pollUntil([this] { return !running(); }, ms); }
    QProcess& process() { return m_process; }

private:
    QString m_binary;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
};

const QByteArray kMenuNoAccounts =
    "About Lumbrel...\n-\nCheck Now\n-\nPreferences...\n-\nQuit Lumbrel\n\n";

class TrayDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        if (!testenv::var("TEST_TRAY"))
            GTEST_SKIP() << "needs the test tray (TEST_TRAY)";
        display = *testenv::var("TEST_DISPLAY");
    }
    QString display;
};

// A point in the icon that no window of the program covers: its fading notification windows
// open 15 pixels below the top of the screen.
QPoint clickPoint(const QRect& icon)
{
    return QPoint(icon.center().x(), qMin(icon.top() + 6, 10));
}

void click(const QString& display, QPoint at, int button)
{
    runTool(display, QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
}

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

    // A right click opens the menu ...
    click(display, clickPoint(*icon), 3);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    // ... and so does a left click.
    click(display, clickPoint(*icon), 1);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts + kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    EXPECT_TRUE(program.running());

    // The last item, Quit Lumbrel, ends the program with exit code 0.
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForExit(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST_F(TrayDisplay, WithoutItsPictureTheIconIsTheBuiltInOne)
{
    // A copy of the program with no Resources folder beside it: "Lumbrel_22.png" cannot be found.
    QTemporaryDir bare;
    const QString binary = bare.filePath(QStringLiteral("lumbrel"));
    ASSERT_TRUE(QFile::copy(testenv::buildDir() + QStringLiteral("/lumbrel"), binary));
    ASSERT_TRUE(QFile::setPermissions(binary, QFile::permissions(binary) | QFileDevice::ExeOwner));
    Program program(display, binary);
    ASSERT_TRUE(program.start());

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    const QRect visible(icon->left(), icon->top(), icon->width(), qMin(icon->height(), 14 - icon->top()));
    int drawn = 0;
    ASSERT_TRUE(pollUntil([&] { return (drawn = drawnPixels(screenshot(display), visible)) >= 12; }, 10000))
        << "the built-in icon shows " << drawn << " drawn pixels";
    click(display, clickPoint(*icon), 1);
    ASSERT_TRUE(pollUntil([&] { return readFile(program.menuLog()) == kMenuNoAccounts; }, 10000))
        << readFile(program.menuLog()).toStdString();
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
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
    auto accountXml = [](const QString& email, const QString& server, int port) {
        return QStringLiteral("\t\t<dict>\n"
                              "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
                              "\t\t\t<key>MailServer</key>\n\t\t\t<string>%2</string>\n"
                              "\t\t\t<key>Port</key>\n\t\t\t<integer>%3</integer>\n"
                              "\t\t\t<key>SSL</key>\n\t\t\t<false/>\n"
                              "\t\t\t<key>Gebruikersnaam</key>\n\t\t\t<string>user</string>\n"
                              "\t\t\t<key>Interval</key>\n\t\t\t<integer>60</integer>\n"
                              "\t\t\t<key>Sticky</key>\n\t\t\t<false/>\n"
                              "\t\t\t<key>Geluid</key>\n\t\t\t<integer>-1</integer>\n"
                              "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
                              "\t\t</dict>\n")
            .arg(email, server)
            .arg(port);
    };
    {
        QFile f(program.config() + QStringLiteral("/Lumbrel Voorkeuren.plist"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n\t<key>Accounts</key>\n\t<array>\n")
            + accountXml(QStringLiteral("ann@first.test"), QStringLiteral("127.0.0.1"), first.serverPort())
            + accountXml(QStringLiteral("bob@blank.test"), QString(), 110)
            + accountXml(QStringLiteral("cas &amp; co@second.test"), QStringLiteral("127.0.0.1"), second.serverPort())
            + QStringLiteral("\t</array>\n\t<key>Alerts</key>\n\t<array/>\n</dict>\n</plist>\n");
        f.write(text.toUtf8());
    }
    // The default mail application: a script that writes down that it was started.
    {
        QDir().mkpath(program.path(QStringLiteral("data/applications")));
        QFile script(program.path(QStringLiteral("record-mail")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n{ echo started; for a in \"$@\"; do echo \"arg:$a\"; done; echo end; } > '"
                     + program.path(QStringLiteral("mail-started")).toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QFile desktop(program.path(QStringLiteral("data/applications/record-mail.desktop")));
        ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.fileName().toUtf8() + " %u\n");
        QFile list(program.config() + QStringLiteral("/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n");
    }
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
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                                                 QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(pollUntil([&] { return readFile(program.path(QStringLiteral("mail-started"))) == "started\nend\n"; }, 10000))
        << readFile(program.path(QStringLiteral("mail-started"))).toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(atFirst.size(), 1);
    EXPECT_EQ(atSecond.size(), 1);
    program.process().terminate();
    ASSERT_TRUE(program.waitForExit(10000));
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
    runTool(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForExit(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}
