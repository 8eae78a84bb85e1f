// The real program under the test X server: it starts, shows its splash, keeps running after
// the splash has closed itself, and ends normally when it is asked to stop.
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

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
