// The polling clock: its period and mode after start-up, and what a tick does.
#include "app/App.h"
#include "app/Clock.h"

#include "mailcheck/PopSocket.h"

#include "core/Outside.h"

#include <QTcpServer>
#include <QTest>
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

TEST(Clock, UpdateAsksEverySocketWithTheForceFlag)
{
    struct Reset { ~Reset() { rb::resetOutside(); } } reset;
    // The elapsed clock the poll gate reads, in milliseconds.
    const qint64 t0 = 7200000;
    qint64 now = t0;
    rb::outside().elapsedMs = [&] { return now; };
    const double t0Seconds = t0 / 1000.0;

    // Three sockets, each with a server of its own that only accepts.
    App a;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(servers.back()->listen(QHostAddress::LocalHost));
        auto socket = std::make_shared<PopSocket>();
        socket->CNFMailServer = QStringLiteral("127.0.0.1");
        socket->CNFPort = servers.back()->serverPort();
        socket->CNFPeriod = 300;
        a.POP3Sockets.append(socket);
    }
    // Only the first and the third are due.
    a.POP3Sockets[0]->setLastChecked(t0Seconds - 1000);
    a.POP3Sockets[1]->setLastChecked(t0Seconds - 10);
    a.POP3Sockets[2]->setLastChecked(t0Seconds - 1000);

    a.update(false);
    EXPECT_EQ(a.POP3Sockets[0]->LastChecked(), t0Seconds);
    EXPECT_EQ(a.POP3Sockets[1]->LastChecked(), t0Seconds - 10);
    EXPECT_EQ(a.POP3Sockets[2]->LastChecked(), t0Seconds);
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers[0]->hasPendingConnections(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers[2]->hasPendingConnections(); }, 5000));
    EXPECT_FALSE(servers[1]->hasPendingConnections());

    // Forced, the idle second socket checks too, although it is not due.
    now = t0 + 5000;
    a.update(true);
    EXPECT_EQ(a.POP3Sockets[1]->LastChecked(), t0Seconds + 5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers[1]->hasPendingConnections(); }, 5000));
}
