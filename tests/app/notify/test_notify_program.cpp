// The real program under the test X server, with a real notification server (dunst) on a bus of
// this test's own, and with none.
#include "FakeNotifications.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

template <class F> bool pollUntil(F condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

// The visible top-level windows of a process, each as "X,Y WIDTHxHEIGHT".
QStringList visibleWindows(qint64 pid)
{
    QStringList result;
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--pid"), QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString g = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        const QString position = g.section(QStringLiteral("Position: "), 1).section(QLatin1Char(' '), 0, 0);
        const QString size = g.section(QStringLiteral("Geometry: "), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
        result << position + QLatin1Char(' ') + size;
    }
    return result;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        if (!testenv::var("TEST_TRAY"))
            GTEST_SKIP() << "needs the test tray (TEST_TRAY)";
        QString why;
        if (!notifytest::startPrivateSessionBus(&why))
            GTEST_SKIP() << "no private bus: " << why.toStdString();
        binary = testenv::buildDir() + QStringLiteral("/lumbrel");
        ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QDir(dir.path()).mkpath(QStringLiteral("data/applications"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), *testenv::var("TEST_DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), notifytest::privateBusAddress());
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }

    void TearDown() override
    {
        for (QProcess* p : {&program, &dunst, &monitor}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
            }
        }
    }

    void startProgram()
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(binary, {});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    void stopProgram()
    {
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    QString binary;
    QTemporaryDir dir;
    QProcessEnvironment env;
    QProcess program, dunst, monitor;
};

TEST_F(ProgramRun, WithDunstTheStartedNotificationShowsAndAClickOpensTheMailApplication)
{
    const QString dunstBinary = QStandardPaths::findExecutable(QStringLiteral("dunst"));
    if (dunstBinary.isEmpty())
        GTEST_SKIP() << "dunst is not installed";

    // The mail application: a script that leaves a mark when it is started.
    const QString mark = dir.filePath(QStringLiteral("mail-started"));
    const QString script = dir.filePath(QStringLiteral("fake-mail.sh"));
    {
        QFile s(script);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(mark).toUtf8());
        s.close();
        s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile desktop(dir.filePath(QStringLiteral("data/applications/fake-mail.desktop")));
        ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
        desktop.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Fake Mail\nExec=%1 %u\n"
                                     "MimeType=x-scheme-handler/mailto;\n").arg(script).toUtf8());
        QFile mimeapps(dir.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(mimeapps.open(QIODevice::WriteOnly));
        mimeapps.write("[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n");
    }
    // dunst with a colour of its own, so the screenshot can tell its box apart.
    const QString dunstrc = dir.filePath(QStringLiteral("dunstrc"));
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
        monitor.waitForReadyRead(20);   // no event loop runs here: read what is there
        seen += monitor.readAllStandardOutput();
        return seen.contains(text);
    };

    dunst.setProcessEnvironment(env);
    dunst.setStandardOutputFile(dir.filePath(QStringLiteral("dunst.log")));
    dunst.setStandardErrorFile(dir.filePath(QStringLiteral("dunst.log")), QIODevice::Append);
    dunst.start(dunstBinary, {QStringLiteral("-config"), dunstrc});
    ASSERT_TRUE(dunst.waitForStarted(5000));
    auto* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(pollUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }, 10000));

    startProgram();
    ASSERT_TRUE(pollUntil([&] { return monitorSaw("string \"lumbrel gestart\""); }, 15000))
        << seen.toStdString();
    EXPECT_TRUE(seen.contains("string \"Lumbrel\"") || seen.contains("string \"lumbrel\"")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("string \"default\"")) << seen.toStdString();
    EXPECT_FALSE(visibleWindows(program.processId()).join(QLatin1Char(';')).contains(QStringLiteral("230x64")))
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
    QProcessEnvironment dunstctlEnv = env;
    run(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")}, dunstctlEnv);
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
    const qint64 pid = program.processId();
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
    const QString shot = testenv::buildDir() + QStringLiteral("/Testing/notify-window-started.png");
    QDir().mkpath(QFileInfo(shot).path());
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});

    // Ten seconds after it opened it fades out and closes; the program runs on.
    EXPECT_TRUE(pollUntil([&] { return notifyWindow().isEmpty(); }, 20000));
    EXPECT_EQ(program.state(), QProcess::Running);
    stopProgram();
}

} // namespace
