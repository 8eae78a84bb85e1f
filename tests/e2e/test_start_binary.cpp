// The real program under the test X server: it starts, shows its splash, keeps running after
// the splash has closed itself, and ends normally when it is asked to stop.
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The visible top-level windows of a process, each as "WIDTHxHEIGHT".
QStringList visibleWindowSizes(qint64 pid)
{
    QStringList sizes;
    const QStringList ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        const int at = geometry.indexOf(QStringLiteral("Geometry: "));
        if (at >= 0)
            sizes << geometry.mid(at + 10).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return sizes;
}

// Polls a condition every 50 ms until it holds or the deadline passes.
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

} // namespace

TEST(Program, StartsShowsTheSplashAndRunsUntilStopped)
{
    REQUIRE_DISPLAY();
    const QString binary = testenv::buildDir() + QStringLiteral("/lumbrel");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();

    // A configuration folder of its own that does not exist yet.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), *testenv::var("TEST_DISPLAY"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(binary, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const qint64 pid = program.processId();

    // The splash: a 300 x 247 window of the program.
    const auto splashShown = [&] { return visibleWindowSizes(pid).contains(QStringLiteral("300x247")); };
    const bool shown = pollUntil(splashShown, 15000);
    EXPECT_TRUE(shown) << "windows: " << visibleWindowSizes(pid).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);

    // The splash closes itself after its timer; the program goes on without any window of it.
    if (shown) {
        EXPECT_TRUE(pollUntil([&] { return !splashShown(); }, 15000)) << "the splash did not close itself";
    }
    EXPECT_FALSE(program.waitForFinished(100)) << "the program ended by itself, exit code " << program.exitCode();
    EXPECT_EQ(program.state(), QProcess::Running);

    // Asked to stop, it quits normally.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
