// The real program under the test X server, with a real notification server (dunst) on a bus of
// this test's own, and with none.
#include "FakeNotifications.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

using programtest::pollUntil;

QString run(const QString& program, const QStringList& args)
{
    return QString::fromUtf8(programtest::runTool(*testenv::var("TEST_DISPLAY"), program, args));
}

QStringList visibleWindows(qint64 pid)
{
    return programtest::visibleWindows(*testenv::var("TEST_DISPLAY"), pid);
}

// The program's visible notification windows (230 x 64): their X ids.
QStringList notifyWindowIds(qint64 pid)
{
    QStringList found;
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--pid"), QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}).contains(QStringLiteral("230x64")))
            found.append(id);
    }
    return found;
}

// A window's _NET_WM_WINDOW_OPACITY as the X server holds it (-1: not set).
qint64 serverOpacity(const QString& id)
{
    const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_OPACITY")});
    const QString value = out.section(QStringLiteral("= "), 1).trimmed();
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    return ok ? v : -1;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        REQUIRE_TRAY();
        REQUIRE_PRIVATE_BUS();
        ASSERT_TRUE(program.isValid());
        program.useBus(notifytest::privateBusAddress());
        env = program.environment();
    }

    void TearDown() override
    {
        for (QProcess* p : {&program.process(), &dunst, &monitor}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
            }
        }
    }

    void startProgram() { ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString(); }

    void stopProgram()
    {
        ASSERT_TRUE(program.stop(10000));
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
    }

    programtest::ProgramRun program{testenv::var("TEST_DISPLAY").value_or(QString())};
    QProcessEnvironment env;   // the program's: its display and the private bus
    QProcess dunst, monitor;
};

TEST_F(ProgramRun, WithDunstTheStartedNotificationShowsAndAClickOpensTheMailApplication)
{
    const QString dunstBinary = QStandardPaths::findExecutable(QStringLiteral("dunst"));
    if (dunstBinary.isEmpty())
        GTEST_SKIP() << "dunst is not installed";

    // The mail application: a script that leaves a mark when it is started.
    const QString mark = program.path(QStringLiteral("mail-started"));
    ASSERT_TRUE(program.setMailApplication(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(mark).toUtf8()));
    // dunst with a colour of its own, so the screenshot can tell its box apart.
    const QString dunstrc = program.path(QStringLiteral("dunstrc"));
    {
        QFile rc(dunstrc);
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        QByteArray text = "[global]\n    origin = top-right\n    offset = 10x50\n    width = 300\n    frame_width = 0\n";
        for (const char* u : {"low", "normal", "critical"})
            text += QByteArray("[urgency_") + u + "]\n    background = \"#ff00ff\"\n    foreground = \"#000000\"\n    timeout = 0\n";
        rc.write(text);
    }

    // Every Notify on the bus, as the bus daemon routes it.
    monitor.setProcessEnvironment(env);
    // (line-buffered: its output goes to a pipe)
    monitor.start(QStringLiteral("stdbuf"),
                  {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"),
                   QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QByteArray seen;
    auto monitorSaw = [&](const QByteArray& text) {
        monitor.waitForReadyRead(20);   // read what has come
        seen += monitor.readAllStandardOutput();
        return seen.contains(text);
    };

    dunst.setProcessEnvironment(env);
    dunst.setStandardOutputFile(program.path(QStringLiteral("dunst.log")));
    dunst.setStandardErrorFile(program.path(QStringLiteral("dunst.log")), QIODevice::Append);
    dunst.start(dunstBinary, {QStringLiteral("-config"), dunstrc});
    ASSERT_TRUE(dunst.waitForStarted(5000));
    auto* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(pollUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }, 10000));

    startProgram();
    ASSERT_TRUE(pollUntil([&] { return monitorSaw("string \"lumbrel gestart\""); }, 15000))
        << seen.toStdString();
    EXPECT_TRUE(seen.contains("string \"Lumbrel\"") || seen.contains("string \"lumbrel\"")) << seen.toStdString();
    // The monitor prints a message over many lines, and the read may have stopped inside it.
    EXPECT_TRUE(pollUntil([&] { return monitorSaw("string \"default\""); }, 5000)) << seen.toStdString();
    EXPECT_FALSE(visibleWindows(program.process().processId()).join(QLatin1Char(';')).contains(QStringLiteral("230x64")))
        << "a notification window opened although the service runs";

    // The screenshot shows dunst's box at the top right.
    const QString shot = testenv::buildDir() + QStringLiteral("/Testing/notify-dunst-started.png");
    QDir().mkpath(QFileInfo(shot).path());
    auto magentaTopRight = [&] {
        QFile::remove(shot);
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        const QImage image(shot);
        if (image.isNull())
            return 0;
        int count = 0;
        for (int y = 0; y < image.height() / 3; ++y)
            for (int x = image.width() / 2; x < image.width(); ++x)
                count += image.pixel(x, y) == qRgb(255, 0, 255);
        return count;
    };
    EXPECT_TRUE(pollUntil([&] { return magentaTopRight() > 2000; }, 10000)) << "see " << shot.toStdString();

    // A click on it (dunst's default action) starts the mail application.
    programtest::runTool(env, QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")});
    EXPECT_TRUE(pollUntil([&] { return QFileInfo::exists(mark); }, 10000)) << "the mail application was not started";

    // The stopped notification reaches the service before the program has ended.
    stopProgram();
    EXPECT_TRUE(pollUntil([&] { return monitorSaw("string \"lumbrel gestopt\""); }, 3000)) << seen.toStdString();
}

TEST_F(ProgramRun, WithNoServiceItOpensItsOwnWindowWhichClosesByItself)
{
    auto* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    ASSERT_FALSE(bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
    const int screenWidth = run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")})
                                .section(QLatin1Char(' '), 0, 0).toInt();
    ASSERT_GT(screenWidth, 0);

    startProgram();
    const qint64 pid = program.process().processId();
    auto notifyWindow = [&] {
        for (const QString& w : visibleWindows(pid)) {
            if (w.endsWith(QStringLiteral(" 230x64")))
                return w;
        }
        return QString();
    };
    ASSERT_TRUE(pollUntil([&] { return !notifyWindow().isEmpty(); }, 15000))
        << visibleWindows(pid).join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(notifyWindow().section(QLatin1Char(','), 0, 0).toInt(), screenWidth - 232) << notifyWindow().toStdString();
    // Its fade-in reaches the X server, where a compositor reads it: full opacity. Before, the
    // server kept 0 for the window's whole life.
    // xdotool finds it by its process once the window carries its pid, which can come a moment
    // after the window is seen.
    QString id;
    ASSERT_TRUE(pollUntil([&] { return !(id = notifyWindowIds(pid).value(0)).isEmpty(); }, 5000));
    qint64 opacity = -1;
    EXPECT_TRUE(pollUntil([&] { return (opacity = serverOpacity(id)) == 0xffffffffLL; }, 5000))
        << "_NET_WM_WINDOW_OPACITY stays " << opacity;
    const QString shot = testenv::buildDir() + QStringLiteral("/Testing/notify-window-started.png");
    QDir().mkpath(QFileInfo(shot).path());
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});

    // Ten seconds after it opened it fades out and closes; the program runs on.
    EXPECT_TRUE(pollUntil([&] { return notifyWindow().isEmpty(); }, 20000));
    EXPECT_EQ(program.process().state(), QProcess::Running);
    stopProgram();
}

// A notification service that owns its name and never answers: the started notification is
// shown in the program's own window once the service's time limit has passed. Before, it was
// lost, with a line on standard error only.
TEST_F(ProgramRun, WithAServiceThatNeverAnswersItsOwnWindowShowsTheNotification)
{
    notifytest::FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());
    server.hang();
    startProgram();
    const qint64 pid = program.process().processId();
    EXPECT_TRUE(notifyWindowIds(pid).isEmpty()) << "the post waits for the service first";
    ASSERT_TRUE(pollUntil([&] { return !notifyWindowIds(pid).isEmpty(); }, 15000))
        << visibleWindows(pid).join(QLatin1Char(';')).toStdString();
    stopProgram();
    server.release();
}

// A POP3 server of the test's own with an empty mailbox for every user: each account's first
// session ends at once with its count notice.
class EmptyMailboxes {
public:
    EmptyMailboxes()
    {
        m_server.setListenBacklogSize(100);
        m_server.setMaxPendingConnections(100);
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* c = m_server.nextPendingConnection()) {
                c->write("+OK ready\r\n");
                QObject::connect(c, &QTcpSocket::readyRead, c, [c] {
                    while (c->canReadLine()) {
                        const QByteArray line = c->readLine().trimmed().toUpper();
                        c->write(line.startsWith("STAT") ? "+OK 0 0\r\n" : "+OK\r\n");
                    }
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Sixteen notices at once with no service (the started one and a count for each of fifteen
// accounts): every window of the program lies wholly within the screen for as long as any is
// open, and each notice gets its window. Before, they ran down to y = 1191 on a 768-pixel screen.
TEST_F(ProgramRun, ABurstOfOwnWindowsStaysOnTheScreen)
{
    EmptyMailboxes pop3;
    QList<programtest::Account> accounts;
    for (int i = 0; i < 15; ++i)
        accounts << programtest::Account{.email = QStringLiteral("user%1@burst.test").arg(i),
                                         .port = pop3.port(), .user = QStringLiteral("user")};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText(accounts, {})).isEmpty());
    const QString size = run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
    const QRect screen(0, 0, size.section(QLatin1Char(' '), 0, 0).toInt(),
                       size.section(QLatin1Char(' '), 1, 1).trimmed().toInt());
    ASSERT_FALSE(screen.isEmpty());

    startProgram();
    const qint64 pid = program.process().processId();
    QSet<QString> places;   // where notification windows have stood
    int mostOpen = 0;
    bool allInside = true;
    QString outside;
    auto look = [&] {
        const QStringList open = visibleWindows(pid).filter(QStringLiteral(" 230x64"));
        mostOpen = std::max(mostOpen, int(open.size()));
        for (const QString& w : open) {
            const QRect r(w.section(QLatin1Char(','), 0, 0).toInt(),
                          w.section(QLatin1Char(','), 1).section(QLatin1Char(' '), 0, 0).toInt(), 230, 64);
            places.insert(w);
            if (!screen.contains(r)) {
                allInside = false;
                outside = w;
            }
        }
        return open;
    };
    ASSERT_TRUE(pollUntil([&] { return look().size() >= 16; }, 20000)) << mostOpen << " windows at most";
    // Their whole life: until the last has closed.
    EXPECT_TRUE(pollUntil([&] { return look().isEmpty(); }, 30000));
    EXPECT_TRUE(allInside) << "a window at " << outside.toStdString();
    EXPECT_EQ(places.size(), 16);
    EXPECT_EQ(program.process().state(), QProcess::Running);
    stopProgram();
}

} // namespace
