// Date values of the property-list node. A date is written as the moment in UTC, so every other
// reader of the file (another machine, another time zone, Python's plistlib, the binary form)
// takes it for the same moment; rb::Date gives and takes its fields in local time.
#include "prefstore/plistDict.h"

#include <QDateTime>
#include <QTimeZone>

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

// A time field: empty is 0; otherwise a number, its fraction dropped.
bool timeField(const QStringList& fields, int i, int limit, int* result)
{
    *result = 0;
    if (i >= fields.size() || fields.at(i).isEmpty())
        return true;
    double value = 0;
    if (!plistDict::ParseNumber(fields.at(i), &value) || value < 0 || value >= limit + 1)
        return false;
    *result = int(value);
    return *result <= limit;
}

} // namespace

QString plistDict::DateText(const rb::Date& date) const
{
    const QDateTime utc = date.toQDateTime().toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Four digits at least: other readers take no shorter year.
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
    if (year < 1)
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;

    int hour = 0, minute = 0, second = 0;
    if (!timePart.isEmpty()) {
        const QStringList timeFields = timePart.split(u':');
        if (!timeField(timeFields, 0, 23, &hour) || !timeField(timeFields, 1, 59, &minute)
            || !timeField(timeFields, 2, 59, &second))
            return false;
    }
    // A year of nine digits can lie beyond the last moment a date can hold (some 292 million
    // years from now): such a text is no date, not an invalid one that writes back as garbage.
    const QDateTime moment(date, QTime(hour, minute, second), QTimeZone::utc());
    if (!moment.isValid() || !moment.toLocalTime().isValid())
        return false;
    *result = rb::Date(moment);
    return true;
}

void plistDict::SetDate(const QString& key, const rb::Date& date)
{
    setScalar(key, QStringLiteral("date"), DateText(date));
}

void plistDict::AppendDate(const rb::Date& date)
{
    appendScalar(QStringLiteral("date"), DateText(date));
}

std::optional<rb::Date> plistDict::GetDate(const QString& key, const rb::Date& defaultDate)
{
    if (!Exists(key))
        SetDate(key, defaultDate);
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
