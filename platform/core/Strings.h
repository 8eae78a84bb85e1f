#pragma once
// The framework's text functions, as the program uses them. Positions are 1-based as in the
// framework: the first character is position 1, and 0 means "not found".
// Containment and replacement ignore letter case, like the framework's InStr and ReplaceAll.
#include <QString>

namespace rb {

// Without leading and trailing white space (blanks, tabs, line ends).
QString Trim(const QString& s);
QString LTrim(const QString& s);
QString RTrim(const QString& s);

qsizetype Len(const QString& s);
// The first / last n characters (all of them when n is larger; none when n <= 0).
QString Left(const QString& s, qsizetype n);
QString Right(const QString& s, qsizetype n);
// From 1-based position start to the end, or count characters from there. A start below 1
// counts as 1.
QString Mid(const QString& s, qsizetype start);
QString Mid(const QString& s, qsizetype start, qsizetype count);

// 1-based position of find in source, ignoring letter case; 0 when it does not occur.
// An empty find never occurs (0). The three-argument form begins searching at position start.
qsizetype InStr(const QString& source, const QString& find);
qsizetype InStr(qsizetype start, const QString& source, const QString& find);

// Every / the first occurrence of find (ignoring letter case) replaced; an empty find changes nothing.
QString ReplaceAll(const QString& source, const QString& find, const QString& replacement);
QString Replace(const QString& source, const QString& find, const QString& replacement);

// The n-th field (1-based) of s cut at separator (compared exactly); empty when there is no such
// field or the separator is empty and n > 1.
QString NthField(const QString& s, const QString& separator, qsizetype n);
qsizetype CountFields(const QString& s, const QString& separator);

// Reads the number at the start of the text, after leading white space: an optional sign,
// digits with an optional "." fraction and an optional exponent. Text that does not begin with
// a number gives 0; what follows the number is ignored ("12abc" gives 12).
double CDbl(const QString& s);
double Val(const QString& s);

// A Double as the shortest text that reads back as the same value ("1.5", "42", "1e+20").
QString Str(double value);
QString Str(qint64 value);
inline QString Str(int value) { return Str(static_cast<qint64>(value)); }
// A whole number as decimal text.
inline QString CStr(qint64 value) { return Str(value); }

// Format for the whole-number patterns "#", "-#", "0" and "-0": the value rounded to the
// nearest whole number (halves away from zero), a minus sign when negative, no leading zeros
// and no group separators; zero gives "0". Other patterns give the same text.
QString Format(double value, const QString& pattern);

// A Double as a 32-bit integer: the fraction cut off towards zero; values outside the range are
// held at its limits and a NaN gives 0.
qint32 ToInt32(double value);

// The character with the given Unicode code (Chr).
QString Chr(uint code);

} // namespace rb
