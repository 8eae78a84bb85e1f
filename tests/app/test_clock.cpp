// The polling clock: its period and mode after start-up, and what a tick does.
#include "app/App.h"
#include "app/Clock.h"

#include <gtest/gtest.h>

namespace {
class CountingApp : public App {
public:
    QList<bool> updates;
    void update(bool force) override { updates << force; }
};
}

TEST(Clock, StartClockMakesARepeatingClockOf15SecondsWhoseFirstTickIsAPeriodAway)
{
    CountingApp a;
    a.StartClock();
    ASSERT_TRUE(a.clk);
    EXPECT_EQ(a.clk->Period(), 15000);
    EXPECT_EQ(a.clk->Mode(), rb::Timer::ModeMultiple);
    EXPECT_TRUE(a.clk->isRunning());
    // The countdown began just now: the first tick is a whole period away, not at start-up.
    EXPECT_GT(a.clk->remainingTime(), 14000);
    EXPECT_LE(a.clk->remainingTime(), 15000);
    EXPECT_TRUE(a.updates.isEmpty());
}

TEST(Clock, EveryTickAsksForAnUnforcedCheckAndTheClockKeepsRunning)
{
    CountingApp a;
    a.StartClock();
    a.clk->fire();
    a.clk->fire();
    EXPECT_EQ(a.updates, (QList<bool>{false, false}));
    EXPECT_EQ(a.clk->Mode(), rb::Timer::ModeMultiple);
    EXPECT_TRUE(a.clk->isRunning());
}

TEST(Clock, UpdateWithNoSocketsAsksNobody)
{
    App a;
    a.update(false);
    a.update(true);
    EXPECT_TRUE(a.POP3Sockets.isEmpty());
}
