/*
 * Runs Date, ParseDate and Random against known moments, texts and bounds. The current time and
 * the random numbers come from functions held in outside(), which a test can replace to get fixed
 * answers. That state is shared by the whole program, so a test that replaces a function holds an
 * OutsideGuard to put the defaults back. The summer time test depends on the process's time zone
 * instead, and restores it by hand.
 */
#include "core/Date.h"
#include "core/Outside.h"
#include "core/Random.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace rb;

namespace {
// The destructor runs also when an ASSERT leaves the test early, so a replaced function cannot
// reach the next test.
struct OutsideGuard {
    ~OutsideGuard() { resetOutside(); }
};
}

TEST(Date, NewDateIsTheCurrentTimeOfTheOutsideClock)
{
    OutsideGuard guard;
    const QDateTime moment(QDate(2026, 12, 17), QTime(21, 5, 9), Qt::LocalTime);
    // The clock answers in UTC, while the checks below expect 21:05:09 local time. Date therefore
    // has to convert, whatever zone the machine is in.
    outside().now = [&] { return moment.toUTC(); };
    Date d;
    EXPECT_EQ(d.Year(), 2026);
    EXPECT_EQ(d.Month(), 12);
    EXPECT_EQ(d.Day(), 17);
    EXPECT_EQ(d.Hour(), 21);
    EXPECT_EQ(d.Minute(), 5);
    EXPECT_EQ(d.Second(), 9);
    EXPECT_EQ(d.SQLDate(), QStringLiteral("2026-12-17"));
    EXPECT_EQ(d.SQLDateTime(), QStringLiteral("2026-12-17 21:05:09"));

    // Differences of TotalSeconds are elapsed seconds.
    const double t0 = d.TotalSeconds();
    outside().now = [&] { return moment.toUTC().addSecs(900); };
    EXPECT_DOUBLE_EQ(Date().TotalSeconds() - t0, 900.0);
}

TEST(Date, TotalSecondsCountsFrom1904AndRoundTrips)
{
    Date epoch(QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(epoch.TotalSeconds(), 0.0);
    Date d;
    // From 1904 to 2024 there are 120 years with 30 leap days, so 43830 days of 86400 seconds.
    d.setTotalSeconds(3786912000.0);   // 2024-01-01 00:00:00 UTC
    EXPECT_EQ(d.toQDateTime().toUTC(), QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(d.TotalSeconds(), 3786912000.0);
}

TEST(Date, FieldsOutOfRangeCarryOver)
{
    Date d(2026, 12, 31, 23, 59, 59);
    d.setSecond(60);
    EXPECT_EQ(d.SQLDateTime(), QStringLiteral("2027-01-01 00:00:00"));
    // The date is now 2027-01-01, so month 13 becomes January 2028. Each setter works on the
    // result of the one before.
    d.setMonth(13);
    EXPECT_EQ(d.SQLDate(), QStringLiteral("2028-01-01"));
    d.setHour(25);
    EXPECT_EQ(d.SQLDateTime(), QStringLiteral("2028-01-02 01:00:00"));
    d.setYear(2024);
    // The day is still 2 from the hour carry, so the month changes without a carry. Day 30 then
    // passes the 29 days of February 2024 and gives March 1.
    d.setMonth(2);
    d.setDay(30);
    EXPECT_EQ(d.SQLDate(), QStringLiteral("2024-03-01"));
}

TEST(Date, ParseDateTable)
{
    struct Case { const char* text; bool ok; const char* expected; };
    const Case cases[] = {
        {"12/17/2026", true, "2026-12-17 00:00:00"},
        {"1/2/2026 3:04:05", true, "2026-01-02 03:04:05"},
        {"2/29/2024", true, "2024-02-29 00:00:00"},
        {"2/29/2023", false, ""},
        {"13/1/2026", false, ""},
        {"12/17/26", true, "2026-12-17 00:00:00"},
        {"12/17/99", true, "1999-12-17 00:00:00"},
        {"2026-12-17", true, "2026-12-17 00:00:00"},
        {"2026-12-17 08:09", true, "2026-12-17 08:09:00"},
        {"1/2/2026 24:00:00", false, ""},
        {"yesterday", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // A recognisable start value: a text that is refused must leave the caller's date exactly
        // as it was.
        Date d(2000, 1, 1);
        EXPECT_EQ(ParseDate(QString::fromUtf8(c.text), d), c.ok) << c.text;
        EXPECT_EQ(d.SQLDateTime(), c.ok ? QString::fromUtf8(c.expected) : QStringLiteral("2000-01-01 00:00:00"))
            << c.text;
    }
}

TEST(Random, InRangeStaysInsideTheBoundsAndCanBeReplaced)
{
    OutsideGuard guard;
    Random r;
    bool sawLow = false, sawHigh = false;
    // Both bounds are inclusive. With four possible values, 2000 draws make it practically
    // impossible to miss 0 or 3.
    for (int i = 0; i < 2000; ++i) {
        const int v = r.InRange(0, 3);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 3);
        sawLow |= v == 0;
        sawHigh |= v == 3;
    }
    EXPECT_TRUE(sawLow && sawHigh);
    EXPECT_EQ(r.InRange(5, 5), 5);
    // With the bounds reversed the low one is returned.
    EXPECT_EQ(r.InRange(5, 2), 5);
    outside().randomInRange = [](int low, int high) { return high; };
    EXPECT_EQ(r.InRange(0, 600), 600);
}

TEST(Date, TotalSecondsDifferenceIsElapsedTimeAcrossTheEndOfSummerTime)
{
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Amsterdam");
    tzset();
    // On 2026-10-25 the clocks go back from 03:00 to 02:00: from 01:30 to 04:30 local time
    // four hours pass, not three.
    const Date before(2026, 10, 25, 1, 30, 0);
    const Date after(2026, 10, 25, 4, 30, 0);
    // In UTC the moments are 23:30 on the 24th and 03:30 on the 25th.
    const double elapsed = after.TotalSeconds() - before.TotalSeconds();
    if (hadTz)
        qputenv("TZ", oldTz);
    else
        qunsetenv("TZ");
    // The C library keeps its own zone data, so it has to be told after each change of TZ.
    tzset();
    EXPECT_DOUBLE_EQ(elapsed, 4 * 3600.0);
}
