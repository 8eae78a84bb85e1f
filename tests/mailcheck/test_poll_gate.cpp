// The account socket's poll gate, its configuration and the random shift after the first session.
#include "PopSocketTestKit.h"
#include "core/Date.h"
#include "core/Random.h"

#include <QTimeZone>
#include <cmath>

#include <gtest/gtest.h>
#include <limits>

using namespace mailtest;

namespace {

// A socket whose connection is simulated: Connect only records the call.
class GateSocket : public PopSocket {
public:
    bool connected = false;
    int connects = 0;
    void Connect() override { ++connects; }
    bool IsConnected() const override { return connected; }
};

const QDateTime kWallBase = QDateTime(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
// The elapsed clock at the base moment, in milliseconds (some hours after the system started).
constexpr qint64 kBaseMs = 5 * 3600 * 1000;

class PollGate : public ::testing::Test {
protected:
    void TearDown() override { rb::resetOutside(); }
    // Sets the elapsed clock to the base + seconds and returns that time as the socket sees it.
    double setNow(double seconds)
    {
        const qint64 at = kBaseMs + qint64(seconds * 1000);
        rb::outside().elapsedMs = [at] { return at; };
        return at / 1000.0;
    }
    // Sets the wall clock to the base + seconds.
    void setWallClock(qint64 seconds)
    {
        const QDateTime at = kWallBase.addSecs(seconds);
        rb::outside().now = [at] { return at; };
    }
    double base() { return kBaseMs / 1000.0; }
};

} // namespace

TEST_F(PollGate, DueTable)
{
    struct Row {
        double now;          // seconds after the base
        double lastChecked;  // seconds after the base; NAN for no check yet
        int32_t period;
        bool connected;
        bool force;
        bool connects;
    };
    const Row rows[] = {
        {1300.0, 1000.0, 300, false, false, false},   // difference equal to the period: not due
        {1300.5, 1000.0, 300, false, false, true},
        {1299.0, 1000.0, 300, false, true, true},     // forced
        {1300.5, 1000.0, 300, true, false, false},    // connected: nothing
        {1300.5, 1000.0, 300, true, true, false},     // connected, even forced
        {0.0, NAN, 300, false, false, true},          // never checked
        {-18000.0, NAN, 300, false, false, true},     // never checked, just after the system started
        {1000.001, 1000.0, 0, false, false, true},    // period 0: due at every tick
        {1000.0, 1000.0, 0, false, false, false},
        {4600.0, 1000.0, 300, false, false, true},    // an hour in suspend: due at once
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.now << " " << r.lastChecked << " " << r.period << " "
                                        << r.connected << " " << r.force);
        GateSocket s;
        s.CNFPeriod = r.period;
        const bool checkedBefore = !std::isnan(r.lastChecked);
        if (checkedBefore)
            s.setLastChecked(base() + r.lastChecked);
        const double last = s.LastChecked();
        s.connected = r.connected;
        const double now = setNow(r.now);
        s.CheckMail(r.force);
        EXPECT_EQ(s.connects, r.connects ? 1 : 0);
        EXPECT_EQ(s.LastChecked(), r.connects ? now : last);
    }
}

TEST_F(PollGate, TheWallClockSetBackOrForwardChangesNothing)
{
    GateSocket s;
    s.CNFPeriod = 300;
    setWallClock(0);
    setNow(0);
    s.CheckMail(true);
    ASSERT_EQ(s.connects, 1);
    // Set back by an hour: the checks go on at their interval.
    setWallClock(-3600);
    setNow(200);
    s.CheckMail(false);
    EXPECT_EQ(s.connects, 1);
    setNow(301);
    s.CheckMail(false);
    EXPECT_EQ(s.connects, 2);
    // Set forward by a day: no check before its time.
    setWallClock(86400);
    setNow(400);
    s.CheckMail(false);
    EXPECT_EQ(s.connects, 2);
    setNow(601.5);
    s.CheckMail(false);
    EXPECT_EQ(s.connects, 3);
}

TEST(PollGateClock, TheRealElapsedClockGoesOnAndIgnoresTheWallClock)
{
    struct Reset { ~Reset() { rb::resetOutside(); } } reset;
    const qint64 first = rb::elapsedMilliseconds();
    EXPECT_GT(first, 0);
    rb::outside().now = [] { return kWallBase.addYears(-20); };
    const qint64 second = rb::elapsedMilliseconds();
    EXPECT_GE(second, first);
    EXPECT_LT(second - first, 60000);
    rb::outside().elapsedMs = [] { return qint64(42); };
    EXPECT_EQ(rb::elapsedMilliseconds(), 42);
}

TEST_F(PollGate, EveryCheckConfiguresTheClientAfresh)
{
    GateSocket s;
    Account a;
    a.Email = "me@example.org";
    a.MailServer = "pop.example.org";
    a.Port = 995;
    a.SSL = true;
    a.Gebruikersnaam = "me";
    a.Wachtwoord = "geheim";
    a.Interval = 5;
    a.Sticky = true;
    a.Geluid = 3;
    a.SoundFile = "/tmp/x.wav";
    s.Configure(a);
    EXPECT_EQ(s.CNFPeriod, 300);
    EXPECT_EQ(s.CNFEmail, "me@example.org");
    EXPECT_TRUE(s.CNFSticky);
    EXPECT_EQ(s.CNFGeluid, 3);
    EXPECT_EQ(s.CNFSoundFile, "/tmp/x.wav");
    // The copy is made once: later changes to the account do not reach the socket.
    a.MailServer = "other";
    s.setAddress("stale");
    s.setPort(1);
    s.encryptPassword = true;
    s.CheckMail(true);
    EXPECT_EQ(s.Address(), "pop.example.org");
    EXPECT_EQ(s.Port(), 995);
    EXPECT_TRUE(s.Secure());
    EXPECT_EQ(s.username, "me");
    EXPECT_EQ(s.password, "geheim");
    EXPECT_FALSE(s.encryptPassword);
    EXPECT_EQ(s.ConnectionType(), 1);
}

TEST(PopSocketConfig, PeriodFromIntervalNeverOverflows)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    const std::pair<int32_t, int32_t> rows[] = {
        {5, 300}, {0, 0}, {-3, 0}, {35791394, 2147483640}, {35791395, max}, {max, max},
        {std::numeric_limits<int32_t>::min(), 0}};
    for (auto [minutes, seconds] : rows)
        EXPECT_EQ(PopSocket::PeriodFromInterval(minutes), seconds) << minutes;
    PopSocket fresh;
    EXPECT_EQ(fresh.CNFPort, 110);
    EXPECT_EQ(fresh.CNFPeriod, 5);
    EXPECT_EQ(fresh.Port(), 110);
    EXPECT_TRUE(fresh.FirstTime());
    EXPECT_EQ(fresh.MessageTotal(), 0);
    EXPECT_EQ(fresh.LastChecked(), 0);   // no check yet: the first one is due at once
}

TEST(PopSocketBody, CleaningTable)
{
    const std::pair<QString, QString> rows[] = {
        {"\r\n\r\n\r\nline one\r\n\r\nline two", "line one\r\nline two"},
        {"a\r\r\rb", "a\r\rb"},                 // three CRs become two, in one pass
        {"a\n\n\n\nb", "a\n\nb"},               // four LFs become two
        {"a\n\n\nb", "a\n\nb"},
        {"a\r\n\r\n\r\n\r\nb", "a\r\n\r\nb"},   // two empty lines become one
        {"\n\r\n\rtext", "text"},
        {"", ""},
        {"\r\n", ""},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(PopSocket::CleanBody(in), out) << in.toStdString();
}

TEST(PopSocketErrors, ErrorTable)
{
    Log log;
    RecordingHost app(log);
    TestPopSocket s(log);
    s.CNFEmail = "me@example.org";
    s.CNFMailServer = "pop.example.org";
    const std::pair<int, QString> rows[] = {
        {1, "Onjuist Wachtwoord."}, {2, "Onjuiste Gebruikersnaam."}, {3, "Wissen bericht mislukt."},
        {4, "Berichtenlijst Niet Beschikbaar."}, {5, "Kopregels Opvragen Mislukt."},
        {6, "Bericht Opvragen Mislukt."}, {103, "Verbinding met server mislukt."},
        {0, QString()}, {7, QString()}, {101, QString()}, {102, QString()}, {-1, QString()}};
    for (const auto& [code, text] : rows) {
        log.entries.clear();
        s.Event_ServerError(code, "server words", 4);
        if (text.isEmpty())
            EXPECT_TRUE(log.entries.isEmpty()) << code;
        else
            EXPECT_EQ(log.entries, QStringList({errorNote(text, "me@example.org", "pop.example.org")})) << code;
    }
}

TEST_F(PollGate, RandomShiftAfterTheFirstSessionDrawsFromZeroToThePeriod)
{
    Log log;
    RecordingHost app(log);
    pop3test::ScriptedServer server;
    server.messages = {pop3test::makeMessage("a@x", "s", "b\r\n")};
    for (int32_t period : {0, 300}) {
        SCOPED_TRACE(period);
        QList<std::pair<int, int>> draws;
        rb::outside().randomInRange = [&](int low, int high) {
            draws.append({low, high});
            return high;
        };
        const double now = setNow(5000);
        TestPopSocket s(log);
        pointAt(s, server);
        s.CNFPeriod = period;
        ASSERT_TRUE(check(s));
        EXPECT_FALSE(s.FirstTime());
        if (period == 0) {
            using Draws = QList<std::pair<int, int>>;
            EXPECT_TRUE(draws.isEmpty() || (draws == Draws{{0, 0}}));
            EXPECT_EQ(s.LastChecked(), now);
        } else {
            using Draws = QList<std::pair<int, int>>;
            EXPECT_EQ(draws, (Draws{{0, period}}));
            EXPECT_EQ(s.LastChecked(), now - period);
        }
        // Only once per run.
        ASSERT_TRUE(check(s));
        EXPECT_EQ(draws.size(), period == 0 ? 0 : 1);
    }
    // Without a test's draw the default source stays in the range.
    rb::outside().randomInRange = nullptr;
    for (int i = 0; i < 200; ++i) {
        const int r = rb::Random().InRange(0, 10);
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 10);
    }
}
