#pragma once
// Accounts and alert rules for tests, made and compared through the preference file's key
// tables (prefsfile::AccountKeys(), AlertKeys()): a key added to a table is filled and compared
// here without a line of its own in any test.
#include "prefstore/Preferences.h"
#include "records/Account.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace samples {

// A record whose every key holds a value that is neither the value of its missing key nor a new
// record's zero, so that a key lost on the way shows. n tells samples apart: each text and
// number differs with n (texts hold characters the file must escape and one outside ASCII);
// a flag is off its default for odd n and at it for even n, so that two neighbouring samples
// carry both values.
Account sampleAccount(int n);
Alert sampleAlert(int n);

// A key's value in a record, as text for a message ("true"/"false" for a flag).
QString valueOf(const Account& record, const prefsfile::KeySpec<Account>& spec);
QString valueOf(const Alert& record, const prefsfile::KeySpec<Alert>& spec);

// Every key's field of got equals want's; otherwise the failure names each field that differs,
// with both values. (The kept password field is no key: compare it where it matters.)
::testing::AssertionResult SameAccount(const Account& got, const Account& want);
::testing::AssertionResult SameAlert(const Alert& got, const Alert& want);
// The same for two lists: their sizes, then each record at its index.
::testing::AssertionResult SameAccounts(const QList<Account>& got, const QList<Account>& want);
::testing::AssertionResult SameAlerts(const QList<Alert>& got, const QList<Alert>& want);

// A table's rows in writing order, the order of the keys in the file.
template <class Record>
std::vector<prefsfile::KeySpec<Record>> inWritingOrder(const std::vector<prefsfile::KeySpec<Record>>& table)
{
    std::vector<prefsfile::KeySpec<Record>> rows = table;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.writePosition < b.writePosition; });
    return rows;
}

} // namespace samples
