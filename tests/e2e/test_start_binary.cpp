// The real program under the test X server: it starts, shows its splash, keeps running after
// the splash has closed itself, and ends normally when it is asked to stop.
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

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
