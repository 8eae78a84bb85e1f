// The real program under the test X server: it starts, shows its splash, keeps running after
// the splash has closed itself, and ends normally when it is asked to stop; it also comes up
// when its tray starts late and when its session bus never answers.
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using programtest::pollUntil;
using programtest::visibleWindows;

TEST(Program, StartsShowsTheSplashAndRunsUntilStopped)
{
    REQUIRE_DISPLAY();
    const QString display = *testenv::var("TEST_DISPLAY");

    // A configuration folder of its own that does not exist yet.
    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();
    const qint64 pid = program.process().processId();

    // The splash: a 300 x 247 window of the program.
    const auto splashShown = [&] {
        for (const QString& w : visibleWindows(display, pid))
            if (w.endsWith(QStringLiteral(" 300x247")))
                return true;
        return false;
    };
    const bool shown = pollUntil(splashShown, 15000);
    EXPECT_TRUE(shown) << "windows: " << visibleWindows(display, pid).join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(program.process().state(), QProcess::Running);

    // Passwords live in its memory: it allows itself no core file.
    const QByteArray limits = programtest::readFile(QStringLiteral("/proc/%1/limits").arg(pid));
    const qsizetype at = limits.indexOf("Max core file size");
    ASSERT_GE(at, 0) << limits.toStdString();
    const QList<QByteArray> fields = limits.mid(at, limits.indexOf('\n', at) - at).simplified().split(' ');
    ASSERT_GE(fields.size(), 6);
    EXPECT_EQ(fields.at(4), "0");
    EXPECT_EQ(fields.at(5), "0");

    // The splash closes itself after its timer; the program goes on without any window of it.
    if (shown) {
        EXPECT_TRUE(pollUntil([&] { return !splashShown(); }, 15000)) << "the splash did not close itself";
    }
    EXPECT_FALSE(program.process().waitForFinished(100))
        << "the program ended by itself, exit code " << program.process().exitCode();
    EXPECT_EQ(program.process().state(), QProcess::Running);

    // Asked to stop, it quits normally.
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

// At log-in the panel's tray often comes up a few seconds after the programs that start with
// the session: on an X server of its own without a tray, the program waits, and its icon docks
// in the tray that starts 5 seconds after it.
TEST(Program, WaitsForATrayThatAppearsLater)
{
    REQUIRE_DISPLAY();
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray number;
    ASSERT_TRUE(pollUntil(
        [&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n');
        },
        20000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    ASSERT_TRUE(program.start());

    QProcess trayer;
    QTimer::singleShot(5000, [&] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        trayer.setProcessEnvironment(env);
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                                                QStringLiteral("--SetDockType"), QStringLiteral("true")});
    });
    QElapsedTimer since;
    since.start();
    const bool docked = pollUntil([&] { return programtest::trayIcon(display).has_value(); }, 40000);
    EXPECT_TRUE(docked) << "no icon in the tray that started late";
    EXPECT_GE(since.elapsed(), 4500);
    EXPECT_EQ(program.process().state(), QProcess::Running) << "the program gave up before the tray came";

    EXPECT_TRUE(program.stop(10000));
    trayer.kill();
    trayer.waitForFinished(5000);
    xvfb.kill();
    xvfb.waitForFinished(5000);
}

// A session bus that takes connections and never answers (a stopped or deadlocked bus daemon):
// the program still comes up, its icon in the tray and its start notification in a window of its
// own, and quits normally when asked.
TEST(Program, StartsWhenTheSessionBusNeverAnswers)
{
    REQUIRE_DISPLAY();
    REQUIRE_TRAY();
    const QString display = *testenv::var("TEST_DISPLAY");
    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());

    // A listening socket that is never served: the kernel completes every connection to it.
    const QByteArray busPath = QFile::encodeName(program.path(QStringLiteral("silent-bus")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(busPath.size()), sizeof(address.sun_path)) << busPath.constData();
    std::memcpy(address.sun_path, busPath.constData(), size_t(busPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    program.useBus(QStringLiteral("unix:path=") + QFile::decodeName(busPath));

    ASSERT_TRUE(program.start());
    const qint64 pid = program.process().processId();
    EXPECT_TRUE(pollUntil([&] { return programtest::trayIcon(display).has_value(); }, 15000))
        << "no icon in the tray: the program hangs in its start-up";
    // The start notification: a 230 pixels wide window of the program's own.
    const auto notificationShown = [&] {
        for (const QString& w : visibleWindows(display, pid))
            if (w.contains(QStringLiteral(" 230x")))
                return true;
        return false;
    };
    EXPECT_TRUE(pollUntil(notificationShown, 15000))
        << "windows: " << visibleWindows(display, pid).join(QLatin1Char(';')).toStdString();

    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}
