/*
 * Keeps a moment as a local QDateTime and converts it to and from calendar fields and seconds
 * counted from 1904. The constructor with fields and the setters go through setFields, which
 * carries values outside their range and rebuilds the whole moment. ParseDate is stricter: it
 * checks the fields itself and refuses what setFields would carry.
 */
#include "core/Date.h"
#include "core/Outside.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace rb {

namespace {
// 1904-01-01 00:00:00 UTC in seconds since 1970-01-01 00:00:00 UTC.
constexpr qint64 kEpoch1904 = -2082844800LL;
}

Date::Date() : m_moment(currentTime().toLocalTime()) {}

Date::Date(const QDateTime& moment) : m_moment(moment.toLocalTime()) {}

Date::Date(int year, int month, int day, int hour, int minute, int second)
{
    setFields(year, month, day, hour, minute, second);
}

double Date::TotalSeconds() const
{
    // The constant is negative, so subtracting it adds: 1970-01-01 00:00:00 UTC gives 2082844800.
    // Milliseconds stay as the fraction.
    return static_cast<double>(m_moment.toMSecsSinceEpoch()) / 1000.0 - static_cast<double>(kEpoch1904);
}

void Date::setTotalSeconds(double seconds)
{
    // Rounded before the cast, which would cut off the fraction and could lose a millisecond to
    // floating-point error: 2082844801.5 gives 1500 ms.
    const double ms = std::round((seconds + static_cast<double>(kEpoch1904)) * 1000.0);
    m_moment = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::systemTimeZone());
}

int Date::Year() const { return m_moment.date().year(); }
int Date::Month() const { return m_moment.date().month(); }
int Date::Day() const { return m_moment.date().day(); }
int Date::Hour() const { return m_moment.time().hour(); }
int Date::Minute() const { return m_moment.time().minute(); }
int Date::Second() const { return m_moment.time().second(); }
// Qt counts Monday as 1 to Sunday as 7, so Sunday gives 7 % 7 + 1 = 1 and Saturday 6 + 1 = 7.
int Date::DayOfWeek() const { return m_moment.date().dayOfWeek() % 7 + 1; }

void Date::setYear(int v) { setFields(v, Month(), Day(), Hour(), Minute(), Second()); }
// The day is kept and may carry: on 31 January 2023, setMonth(2) gives 3 March. When several
// fields change, the order of the setters therefore matters. Each setter also drops the
// milliseconds, since only whole seconds are passed on.
void Date::setMonth(int v) { setFields(Year(), v, Day(), Hour(), Minute(), Second()); }
void Date::setDay(int v) { setFields(Year(), Month(), v, Hour(), Minute(), Second()); }
void Date::setHour(int v) { setFields(Year(), Month(), Day(), v, Minute(), Second()); }
void Date::setMinute(int v) { setFields(Year(), Month(), Day(), Hour(), v, Second()); }
void Date::setSecond(int v) { setFields(Year(), Month(), Day(), Hour(), Minute(), v); }

void Date::setFields(int year, int month, int day, int hour, int minute, int second)
{
    // QDate has no year 0; a year it refuses becomes year 1.
    QDate d(year, 1, 1);
    if (!d.isValid())
        d = QDate(1, 1, 1);
    // Counting from the first of January keeps addMonths from shortening the day to fit a month.
    // Year 2023, month 14, day 31 goes to 1 February 2024, then 30 days on to 2 March. Day 0 is
    // the last day of the month before.
    d = d.addMonths(month - 1).addDays(static_cast<qint64>(day) - 1);
    // Carry whole days out of the time of day first, so that the fields name the wall-clock
    // time asked for, also on a day when summer time begins or ends.
    const qint64 secs = static_cast<qint64>(hour) * 3600 + static_cast<qint64>(minute) * 60 + second;
    qint64 days = secs / 86400;
    qint64 rest = secs % 86400;
    // The remainder of a negative number is negative in C++. Hour -1 gives days 0 and rest -3600,
    // which becomes 82800 (23:00) on the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    d = d.addDays(days);
    const QTime t = QTime(0, 0).addSecs(static_cast<int>(rest));
    m_moment = QDateTime(d, t, Qt::LocalTime);
    if (!m_moment.isValid() && d.isValid()) {
        // A wall-clock time skipped when summer time begins (02:30 on the night the clocks go
        // from 02:00 to 03:00): move it forward as the clock does, by the length of the gap.
        // The offset in force before the gap applies: 02:30 at +01:00 is 03:30 at +02:00.
        const qint64 asUtc = QDateTime(d, t, QTimeZone::utc()).toMSecsSinceEpoch();
        // The wall-clock time read as UTC is off by the zone's offset, which is less than a day,
        // so going back 24 hours lands before the gap.
        const int before = QDateTime::fromMSecsSinceEpoch(asUtc - 86400000LL, Qt::LocalTime).offsetFromUtc();
        m_moment = QDateTime::fromMSecsSinceEpoch(asUtc - static_cast<qint64>(before) * 1000, Qt::LocalTime);
    }
}

QString Date::SQLDate() const { return m_moment.date().toString(QStringLiteral("yyyy-MM-dd")); }

QString Date::SQLDateTime() const
{
    return m_moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool ParseDate(const QString& text, Date& result)
{
    // Both patterns hold the time in groups 4 to 6, so the code after the branches reads it from
    // whichever one matched.
    static const QRegularExpression us(
        QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{1,4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    int year = 0, month = 0, day = 0;
    QRegularExpressionMatch m = us.match(text);
    if (m.hasMatch()) {
        month = m.captured(1).toInt();
        day = m.captured(2).toInt();
        year = m.captured(3).toInt();
        // The number of digits decides, not the value: "51" is 1951, "50" is 2050 and "5" is 2005,
        // while "051" stays year 51.
        if (m.captured(3).size() <= 2)
            year += year > 50 ? 1900 : 2000;
    } else {
        m = iso.match(text);
        if (!m.hasMatch())
            return false;
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
    }
    // Checked here because the Date constructor would carry 2/30/2023 over to 2 March instead of
    // failing.
    if (!QDate(year, month, day).isValid())
        return false;
    // A group that took no part in the match is empty and converts to 0, so a date without a time
    // means midnight.
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    result = Date(year, month, day, hour, minute, second);
    return true;
}

} // namespace rb
