// Date values of the property-list node. A date is written as the moment in UTC, so every other
// reader of the file (another machine, another time zone, Python's plistlib, the binary form)
// takes it for the same moment; rb::Date gives and takes its fields in local time.
//
// Only moments whose year lies from 1 to 9999 both in UTC and where the user is are written or
// read: the text of the property-list format has four-digit years (libplist reads "10000" as
// year 1000 and so on, plistlib refuses the file), and a date that reads must write again.
#include "prefstore/plistDict.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace {

// A field of digits only, at most maxDigits of them.
bool digitsField(QStringView text, int maxDigits, int* result)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    *result = value;
    return true;
}

// A time field: empty is 0; otherwise one or two digits, no sign, exponent or point. The
// seconds (fraction) may go on with a point and more digits: a fraction of a second, dropped.
bool timeField(const QStringList& fields, int i, int limit, bool fraction, int* result)
{
    *result = 0;
    if (i >= fields.size() || fields.at(i).isEmpty())
        return true;
    QStringView text = fields.at(i);
    if (const qsizetype point = text.indexOf(u'.'); fraction && point >= 0) {
        const QStringView rest = text.mid(point + 1);
        if (rest.isEmpty() || !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return false;
        text = text.left(point);
    }
    return digitsField(text, 2, result) && *result <= limit;
}

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

bool yearInRange(int year)
{
    return year >= kFirstYear && year <= kLastYear;
}

// True when a moment can be stored and read back: its year, in UTC and in local time, lies in
// the years a property-list date holds.
bool storableMoment(const QDateTime& moment)
{
    if (!moment.isValid())
        return false;
    const QDateTime utc = moment.toUTC();
    const QDateTime local = moment.toLocalTime();
    return utc.isValid() && local.isValid() && yearInRange(utc.date().year()) && yearInRange(local.date().year());
}

} // namespace

QString plistDict::DateText(const rb::Date& date) const
{
    const QDateTime utc = date.toQDateTime().toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Four digits: other readers take no shorter year. (A date outside years 1 to 9999 is never
    // stored; its text only names it in the message that refuses it.)
    const QString year = d.year() >= 0 ? QString::number(d.year()).rightJustified(4, u'0') : QString::number(d.year());
    return year + u'-' + MakeTwo(d.month()) + u'-' + MakeTwo(d.day()) + u'T' + MakeTwo(t.hour()) + u':'
        + MakeTwo(t.minute()) + u':' + MakeTwo(t.second()) + u'Z';
}

bool plistDict::ReadDateText(const QString& stored, rb::Date* result)
{
    const QString text = stored.trimmed();
    const qsizetype t = text.indexOf(u'T');
    QString datePart = t < 0 ? text : text.left(t);
    QString timePart = t < 0 ? QString() : text.mid(t + 1);
    if (timePart.endsWith(u'Z'))
        timePart.chop(1);

    // Year, month and day as written: a year of two digits is that year, not one near ours.
    const QStringList dateFields = datePart.split(u'-');
    int year = 0, month = 0, day = 0;
    if (dateFields.size() < 3 || !digitsField(dateFields.at(0), 9, &year) || !digitsField(dateFields.at(1), 2, &month)
        || !digitsField(dateFields.at(2), 2, &day))
        return false;
    if (!yearInRange(year))
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;

    if (timePart.isEmpty()) {
        // A day without a time is that day's midnight where the user is (moved forward when the
        // clock skips midnight that day), as a date typed without a time means.
        const rb::Date midnight(year, month, day);
        if (!storableMoment(midnight.toQDateTime()) || midnight.Year() != year || midnight.Month() != month
            || midnight.Day() != day)
            return false;
        *result = midnight;
        return true;
    }
    int hour = 0, minute = 0, second = 0;
    const QStringList timeFields = timePart.split(u':');
    if (timeFields.size() > 3 || !timeField(timeFields, 0, 23, false, &hour)
        || !timeField(timeFields, 1, 59, false, &minute) || !timeField(timeFields, 2, 59, true, &second))
        return false;
    const QDateTime moment(date, QTime(hour, minute, second), QTimeZone::utc());
    if (!storableMoment(moment))
        return false;
    *result = rb::Date(moment);
    return true;
}

void plistDict::SetDate(const QString& key, const rb::Date& date)
{
    if (CheckType(key, QStringLiteral("date")) == 0)
        return;
    const QString text = DateText(date);
    if (!storableMoment(date.toQDateTime())) {
        SetError(true, QStringLiteral("Could not create date object from ") + key + u'(' + text + u')');
        return;
    }
    storeScalar(key, QStringLiteral("date"), text);
}

void plistDict::AppendDate(const rb::Date& date)
{
    if (!CheckArray())
        return;
    const QString text = DateText(date);
    if (!storableMoment(date.toQDateTime())) {
        SetError(true, QStringLiteral("Could not create date object from ") + QString::number(count()) + u'(' + text
                           + u')');
        return;
    }
    appendScalar(QStringLiteral("date"), text);
}

std::optional<rb::Date> plistDict::GetDate(const QString& key, const rb::Date& defaultDate)
{
    if (!Exists(key)) {
        SetDate(key, defaultDate);
        if (!Exists(key))
            return std::nullopt; // a default that cannot be stored; the refusal is recorded
    }
    if (!TypeOK(key))
        return std::nullopt;
    const QString text = GetValue(key);
    rb::Date result;
    if (!ReadDateText(text, &result)) {
        SetError(true, QStringLiteral("Could not create date object from ") + key + u'(' + text + u')');
        return std::nullopt;
    }
    return result;
}

std::optional<rb::Date> plistDict::GetDate(const QString& key)
{
    return GetDate(key, rb::Date());
}
