#pragma once
// The framework's Date: a moment with its calendar fields in the local time zone.
// A new Date holds the current time (rb::currentTime(), which a test may replace).
// TotalSeconds counts real seconds since 1904-01-01 00:00:00 UTC, so the difference of two
// values is the time that passed between them, also across a change to or from summer time.
#include <QDateTime>
#include <QString>
#include <memory>

namespace rb {

class Date {
public:
    Date();                                   // now
    explicit Date(const QDateTime& moment);
    Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    double TotalSeconds() const;
    void setTotalSeconds(double seconds);

    // Calendar fields in local time. Setting a field keeps the others; a value outside its
    // range carries over into the next larger field (month 13 is January of the next year,
    // hour 24 midnight of the next day). A time of day that the clock skips when summer time
    // begins is moved forward by the length of the skip, as the clock moves (02:30 becomes 03:30).
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    int DayOfWeek() const;   // 1 = Sunday ... 7 = Saturday
    void setYear(int v);
    void setMonth(int v);
    void setDay(int v);
    void setHour(int v);
    void setMinute(int v);
    void setSecond(int v);

    // "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS".
    QString SQLDate() const;
    QString SQLDateTime() const;

    QDateTime toQDateTime() const { return m_moment; }

private:
    void setFields(int year, int month, int day, int hour, int minute, int second);
    QDateTime m_moment;   // local time
};

using DatePtr = std::shared_ptr<Date>;

// Reads a date from text: "M/D/Y" (month, day, year; as the program writes it), or
// "YYYY-MM-DD", each optionally followed by a time "H:M[:S]". A two-digit year is taken as 19xx
// when above 50, else 20xx. True and sets result when the text is a valid date; false and leaves
// result alone otherwise.
bool ParseDate(const QString& text, Date& result);

} // namespace rb
