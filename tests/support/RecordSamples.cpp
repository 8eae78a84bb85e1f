/*
 * Fills, prints and compares records by walking a key table, whose rows hold a type, a default and
 * pointers to members. The templates do the work for both record kinds, and the public functions
 * pick the matching table. Comparison goes through the printed values, so what counts as different
 * is exactly what a failure message can show.
 */
#include "support/RecordSamples.h"

#include <vector>

namespace samples {

namespace {

// The row's type decides which member pointer is used; fields without a row keep what a new record
// has.
template <class Record>
Record sampleOf(const std::vector<prefsfile::KeySpec<Record>>& table, int n)
{
    Record record;
    for (const auto& spec : table) {
        const QString key = spec.key();
        switch (spec.type) {
        case prefsfile::KeyType::String:
        case prefsfile::KeyType::Password:
            // A key named Email with n 2 gives "Email 2 <&> é", so two text fields that were
            // swapped also show up.
            record.*spec.text = QStringLiteral("%1 %2 <&> \u00e9").arg(key).arg(n);
            break;
        case prefsfile::KeyType::Integer:
            // Far from the default and from zero, and from every value a pop-up has a row for.
            record.*spec.number = spec.defaultValue + 1000 + n;
            break;
        case prefsfile::KeyType::Boolean:
            // The default is a number, turned into a flag first. With default 1, n 3 gives false
            // and n 2 gives true.
            record.*spec.flag = (spec.defaultValue != 0) != (n % 2 != 0);
            break;
        }
    }
    return record;
}

// Texts are put in quotes so that an empty one or a blank at its end can be seen in a message.
template <class Record>
QString valueIn(const Record& record, const prefsfile::KeySpec<Record>& spec)
{
    switch (spec.type) {
    case prefsfile::KeyType::String:
    case prefsfile::KeyType::Password:
        return QLatin1Char('"') + record.*spec.text + QLatin1Char('"');
    case prefsfile::KeyType::Integer:
        return QString::number(record.*spec.number);
    case prefsfile::KeyType::Boolean:
        return record.*spec.flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString();
}

// Goes through the whole table before failing, so one run reports all differing fields.
template <class Record>
::testing::AssertionResult same(const std::vector<prefsfile::KeySpec<Record>>& table, const Record& got,
                                const Record& want)
{
    QString differences;
    for (const auto& spec : table) {
        const QString was = valueIn(got, spec);
        const QString wanted = valueIn(want, spec);
        // The three texts are filled in by a single arg call, so a percent sign inside a value is
        // not replaced.
        if (was != wanted)
            differences += QStringLiteral("\n  %1: %2, expected %3").arg(spec.key(), was, wanted);
    }
    if (differences.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fields that differ:" << differences.toStdString();
}

template <class Record>
::testing::AssertionResult sameLists(const std::vector<prefsfile::KeySpec<Record>>& table,
                                     const QList<Record>& got, const QList<Record>& want)
{
    // Checked first, as the loop uses one index for both lists.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " records, expected " << want.size();
    for (qsizetype i = 0; i < got.size(); ++i) {
        // Stops at the first record that differs, and puts its index before the field list from
        // same.
        const ::testing::AssertionResult result = same(table, got.at(i), want.at(i));
        if (!result)
            return ::testing::AssertionFailure() << "record " << i << ": " << result.message();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

Account sampleAccount(int n) { return sampleOf(prefsfile::AccountKeys(), n); }
Alert sampleAlert(int n) { return sampleOf(prefsfile::AlertKeys(), n); }

QString valueOf(const Account& record, const prefsfile::KeySpec<Account>& spec) { return valueIn(record, spec); }
QString valueOf(const Alert& record, const prefsfile::KeySpec<Alert>& spec) { return valueIn(record, spec); }

::testing::AssertionResult SameAccount(const Account& got, const Account& want)
{
    return same(prefsfile::AccountKeys(), got, want);
}

::testing::AssertionResult SameAlert(const Alert& got, const Alert& want)
{
    return same(prefsfile::AlertKeys(), got, want);
}

::testing::AssertionResult SameAccounts(const QList<Account>& got, const QList<Account>& want)
{
    return sameLists(prefsfile::AccountKeys(), got, want);
}

::testing::AssertionResult SameAlerts(const QList<Alert>& got, const QList<Alert>& want)
{
    return sameLists(prefsfile::AlertKeys(), got, want);
}

} // namespace samples
