/*
 * Offers text functions that count positions from 1 on top of QString, which counts from 0, and
 * converts between numbers and text without regard to the user's locale. Out-of-range positions
 * and unusable input give empty text, 0 or the nearest valid value instead of an error. Searching
 * and replacing ignore case, while splitting into fields respects it. No function changes its
 * arguments or keeps state.
 */
#include "core/Strings.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace rb {

QString Trim(const QString& s) { return s.trimmed(); }

QString LTrim(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return s.mid(i);
}

QString RTrim(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    return s.left(n);
}

qsizetype Len(const QString& s) { return s.size(); }

// The guard matters for negative n, where QString::left and right would return the whole string.
QString Left(const QString& s, qsizetype n) { return n <= 0 ? QString() : s.left(n); }
QString Right(const QString& s, qsizetype n) { return n <= 0 ? QString() : s.right(n); }

QString Mid(const QString& s, qsizetype start)
{
    if (start < 1)
        start = 1;
    // Position 1 is index 0: Mid("abcd", 3) gives "cd".
    return start > s.size() ? QString() : s.mid(start - 1);
}

QString Mid(const QString& s, qsizetype start, qsizetype count)
{
    // Raising start does not shorten count: Mid("abcd", -1, 2) gives "ab".
    if (start < 1)
        start = 1;
    if (count <= 0 || start > s.size())
        return {};
    return s.mid(start - 1, count);
}

qsizetype InStr(const QString& source, const QString& find) { return InStr(1, source, find); }

qsizetype InStr(qsizetype start, const QString& source, const QString& find)
{
    // indexOf would find empty text at once; here it counts as not found.
    if (find.isEmpty())
        return 0;
    if (start < 1)
        start = 1;
    if (start > source.size())
        return 0;
    // The result counts from the beginning of source, not from start: InStr(3, "abcabc", "A") is
    // 4.
    const qsizetype at = source.indexOf(find, start - 1, Qt::CaseInsensitive);
    return at < 0 ? 0 : at + 1;
}

QString ReplaceAll(const QString& source, const QString& find, const QString& replacement)
{
    // QString::replace would insert the replacement around every character for an empty find.
    if (find.isEmpty())
        return source;
    QString out = source;
    return out.replace(find, replacement, Qt::CaseInsensitive);
}

QString Replace(const QString& source, const QString& find, const QString& replacement)
{
    if (find.isEmpty())
        return source;
    const qsizetype at = source.indexOf(find, 0, Qt::CaseInsensitive);
    if (at < 0)
        return source;
    QString out = source;
    return out.replace(at, find.size(), replacement);
}

QString NthField(const QString& s, const QString& separator, qsizetype n)
{
    if (n < 1)
        return {};
    if (separator.isEmpty())
        return n == 1 ? s : QString();
    // Empty fields are kept, so "a,,c" has three and the second is empty, which looks the same as
    // a field past the end.
    const QStringList fields = s.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    return n <= fields.size() ? fields.at(n - 1) : QString();
}

qsizetype CountFields(const QString& s, const QString& separator)
{
    // Without a separator the whole text is one field, or none when empty. With one, even empty
    // text counts as one field.
    if (separator.isEmpty())
        return s.isEmpty() ? 0 : 1;
    return s.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive).size();
}

// Reads the longest number at the beginning and ignores the rest: " -12.5kg" gives -12.5 and "abc"
// gives 0.
double CDbl(const QString& s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i).isSpace())
        ++i;
    const qsizetype begin = i;
    // Checks the bound itself, so callers may pass an index at the end. Only ASCII digits count.
    auto digit = [&](qsizetype k) { return k < n && s.at(k) >= QLatin1Char('0') && s.at(k) <= QLatin1Char('9'); };
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (digit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && s.at(i) == QLatin1Char('.')) {
        ++i;
        while (digit(i)) {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number, though ".5" and "5." are.
    if (digits == 0)
        return 0.0;
    qsizetype end = i;
    // An exponent counts only when digits follow it.
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        // k looks ahead while end stays put, so "3e+" is read as 3.
        qsizetype k = i + 1;
        if (k < n && (s.at(k) == QLatin1Char('+') || s.at(k) == QLatin1Char('-')))
            ++k;
        if (digit(k)) {
            while (digit(k))
                ++k;
            end = k;
        }
    }
    bool ok = false;
    const double v = s.mid(begin, end - begin).toDouble(&ok);
    return ok ? v : 0.0;
}

double Val(const QString& s) { return CDbl(s); }

QString Str(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Writes the fewest digits that read back as the same double, so 0.1 gives "0.1".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString Str(qint64 value) { return QString::number(value); }

QString Format(double value, const QString&)
{
    if (!std::isfinite(value))
        return Str(value);
    // So 2.5 gives "3" and -2.5 gives "-3".
    const double r = std::round(value);   // halves away from zero
    // Catches negative zero too: -0.4 rounds to -0.0, which would print as "-0".
    if (r == 0)
        return QStringLiteral("0");
    return QString::number(r, 'f', 0);
}

qint32 ToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    // Casting a double outside the integer's range is undefined in C++, so such values stop at the
    // limits first. Others are cut toward zero: -2.9 gives -2.
    if (value >= static_cast<double>(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= static_cast<double>(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(value);
}

QString Chr(uint code)
{
    const char32_t c = code;
    // A code above 0xFFFF becomes a surrogate pair, so Len of the result is 2.
    return QString::fromUcs4(&c, 1);
}

} // namespace rb
