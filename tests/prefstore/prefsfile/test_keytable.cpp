// The preference file's key tables on real files, through the store alone (no application
// object): each row says what the file's layout says, every field goes out and comes back, a
// missing key reads as its default, and the keys stand in the file in their writing order.
#include "cipher/Cipher.h"
#include "core/Outside.h"
#include "prefstore/Preferences.h"
#include "prefstore/plist.h"
#include "support/RecordSamples.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using prefsfile::KeySpec;
using prefsfile::KeyType;

namespace {

// The layout of an account dictionary and of an alert dictionary in the file, one line per key:
// its name, type, the value a missing key reads as (as samples::valueOf shows it), and its
// places in the writing order (the file's) and in the reading order. The tables of the store
// must say the same; this is the one list a test keeps of them.
struct LayoutLine {
    const char* key;
    KeyType type;
    const char* missing;
    int write;
    int read;
};

// Rows stand in writing order, because expectTheLayout compares row i with the key the store
// writes in place i + 1. The reading order differs: Gebruikersnaam is written fifth but read
// second, and Interval is written seventh but read third. A key added in the middle therefore goes
// in at its writing place, and the numbers after it move up.
const LayoutLine kAccountLayout[] = {
    {"Email", KeyType::String, "\"\"", 1, 1},
    {"MailServer", KeyType::String, "\"\"", 2, 4},
    {"Port", KeyType::Integer, "110", 3, 5},
    {"SSL", KeyType::Boolean, "false", 4, 6},
    {"Gebruikersnaam", KeyType::String, "\"\"", 5, 2},
    {"Wachtwoord", KeyType::Password, "\"\"", 6, 7},
    {"Interval", KeyType::Integer, "0", 7, 3},
    {"Sticky", KeyType::Boolean, "true", 8, 8},
    {"Geluid", KeyType::Integer, "-1", 9, 9},
    {"SoundFile", KeyType::String, "\"\"", 10, 10},
};

const LayoutLine kAlertLayout[] = {
    {"Email", KeyType::String, "\"\"", 1, 1},
    {"Geluid", KeyType::Integer, "-1", 2, 2},
    {"SoundFile", KeyType::String, "\"\"", 3, 3},
};

const char* typeName(KeyType type)
{
    switch (type) {
    case KeyType::String: return "string";
    case KeyType::Integer: return "integer";
    case KeyType::Boolean: return "boolean";
    case KeyType::Password: return "password";
    }
    // Reached only by a value outside the four enumerators. With no default label, a compiler that
    // checks enum switches can point out a type added later.
    return "?";
}

template <class Record, std::size_t N>
void expectTheLayout(const std::vector<KeySpec<Record>>& table, const LayoutLine (&layout)[N])
{
    const auto rows = samples::inWritingOrder(table);
    // The loop runs to the longer of the two lists, so a row too many on either side is reported.
    // With eleven table rows against ten layout lines, i = 10 compares the extra key with "(none)"
    // and fails.
    for (std::size_t i = 0; i < std::max(rows.size(), N); ++i) {
        const QString inTable = i < rows.size() ? rows[i].key() : QStringLiteral("(none)");
        const QString inLayout = i < N ? QString::fromUtf8(layout[i].key) : QStringLiteral("(none)");
        // This must be an ASSERT: it leaves the helper before rows[i] or layout[i] is read past
        // its end. It returns from this helper only, so the calling test still goes on to its next
        // table.
        ASSERT_EQ(inTable, inLayout) << "the key written in place " << i + 1;
        SCOPED_TRACE(inTable.toStdString());
        EXPECT_STREQ(typeName(rows[i].type), typeName(layout[i].type));
        EXPECT_EQ(rows[i].writePosition, layout[i].write) << "writing position";
        EXPECT_EQ(rows[i].readPosition, layout[i].read) << "reading position";
    }
}

// No key, field or position in two rows, and each row holds the field of its type alone.
template <class Record>
void expectEachOnce(const std::vector<KeySpec<Record>>& table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        const KeySpec<Record>& a = table[i];
        const std::string key = a.key().toStdString();
        SCOPED_TRACE(key);
        // A password lives in a text field like a string does. The three checks below together
        // demand that exactly one of the pointers text, number and flag is set in a row.
        const bool text = a.type == KeyType::String || a.type == KeyType::Password;
        EXPECT_EQ(a.text != nullptr, text) << "a text field exactly when the type is a text";
        EXPECT_EQ(a.number != nullptr, a.type == KeyType::Integer) << "a number field exactly for an integer";
        EXPECT_EQ(a.flag != nullptr, a.type == KeyType::Boolean) << "a flag field exactly for a Boolean";
        // Starting at i + 1 compares each pair of rows once and never a row with itself.
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            const KeySpec<Record>& b = table[j];
            const std::string other = b.key().toStdString();
            EXPECT_NE(key, other) << "the key is in two rows";
            // The null tests matter: two Integer rows both have a null text pointer, and without
            // a.text in front they would count as sharing a field.
            const bool sameField = (a.text && a.text == b.text) || (a.number && a.number == b.number)
                || (a.flag && a.flag == b.flag);
            EXPECT_FALSE(sameField) << "the field is " << other << "'s too";
            EXPECT_NE(a.readPosition, b.readPosition) << "reading position " << a.readPosition << " is " << other << "'s too";
            EXPECT_NE(a.writePosition, b.writePosition) << "writing position " << a.writePosition << " is " << other
                                                        << "'s too";
        }
    }
}

// The table's record of missing keys holds the layout's values.
template <class Record, std::size_t N>
void expectTheMissingValues(const std::vector<KeySpec<Record>>& table, const Record& missing,
                            const LayoutLine (&layout)[N])
{
    for (const auto& spec : table) {
        const QString key = spec.key();
        // The line is looked up by key and not by index, since the table is walked here in its own
        // order and the layout stands in writing order.
        const auto line = std::find_if(std::begin(layout), std::end(layout),
                                       [&](const LayoutLine& l) { return key == QLatin1String(l.key); });
        // Must stop here when the key is unknown, because line is dereferenced next and would be
        // the end of the array.
        ASSERT_NE(line, std::end(layout)) << key.toStdString() << " is not in the layout";
        EXPECT_EQ(samples::valueOf(missing, spec), QString::fromUtf8(line->missing))
            << "the value of a missing " << key.toStdString();
    }
}

class KeyTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Saved before it is overwritten: the environment belongs to the whole test process, and
        // TearDown puts this value back for the tests that follow.
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        rb::resetOutside();
        // A pass phrase set here by hand lets these tests encipher password fields without making
        // a pass phrase setting in the folder.
        rb::outside().passPhrase = std::make_shared<PassPhrase>(
            PassPhrase{QStringLiteral("Kq1hC6xWq0Ix5Mq5"), QByteArray("0123456789abcdef")});
    }
    void TearDown() override
    {
        rb::resetOutside();
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }
    // The body must be complete key and value pairs, as it goes unchanged into the root
    // dictionary. The file is closed when f leaves scope, so its bytes are on disk before the test
    // reads it.
    void putFile(const QByteArray& body)
    {
        QFile f(prefsfile::PreferenceFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n");
    }

    QTemporaryDir dir;
    QByteArray savedConfig;
};

} // namespace

TEST_F(KeyTable, EachRowSaysWhatTheFileLayoutSays)
{
    {
        SCOPED_TRACE("accounts");
        expectTheLayout(prefsfile::AccountKeys(), kAccountLayout);
    }
    {
        SCOPED_TRACE("alert rules");
        expectTheLayout(prefsfile::AlertKeys(), kAlertLayout);
    }
}

TEST_F(KeyTable, NoKeyFieldOrPositionIsInTwoRows)
{
    {
        SCOPED_TRACE("accounts");
        expectEachOnce(prefsfile::AccountKeys());
    }
    {
        SCOPED_TRACE("alert rules");
        expectEachOnce(prefsfile::AlertKeys());
    }
}

TEST_F(KeyTable, AMissingKeyReadsAsItsDefault)
{
    // Two steps that lean on each other: first the records of missing keys are held against the
    // literal values in the layout, then a real file with one empty dictionary in each array must
    // read as those same records. The second step alone would not notice a default changed in the
    // store.
    expectTheMissingValues(prefsfile::AccountKeys(), prefsfile::AccountOfMissingKeys(), kAccountLayout);
    expectTheMissingValues(prefsfile::AlertKeys(), prefsfile::AlertOfMissingKeys(), kAlertLayout);

    putFile("<key>Accounts</key>\n<array>\n<dict/>\n</array>\n<key>Alerts</key>\n<array>\n<dict/>\n</array>\n");
    std::shared_ptr<plist> read;
    QList<Account> accounts;
    QList<Alert> alerts;
    prefsfile::ReadPreferences(read, accounts, alerts);
    EXPECT_TRUE(samples::SameAccounts(accounts, {prefsfile::AccountOfMissingKeys()}));
    EXPECT_TRUE(samples::SameAlerts(alerts, {prefsfile::AlertOfMissingKeys()}));
}

TEST_F(KeyTable, EveryFieldGoesOutAndComesBack)
{
    // Two samples: each flag goes once off its default and once at it.
    const QList<Account> accounts = {samples::sampleAccount(1), samples::sampleAccount(2)};
    const QList<Alert> alerts = {samples::sampleAlert(1), samples::sampleAlert(2)};
    std::shared_ptr<plist> written;
    EXPECT_EQ(prefsfile::WritePreferences(written, accounts, alerts).error, QString());

    // A new null document and new lists, so that the values compared come from the file and not
    // from the document just written.
    std::shared_ptr<plist> read;
    QList<Account> accountsBack;
    QList<Alert> alertsBack;
    prefsfile::ReadPreferences(read, accountsBack, alertsBack);
    EXPECT_TRUE(samples::SameAccounts(accountsBack, accounts));
    EXPECT_TRUE(samples::SameAlerts(alertsBack, alerts));
}

TEST_F(KeyTable, KeysStandInTheFileInTheirWritingOrder)
{
    std::shared_ptr<plist> written;
    ASSERT_EQ(prefsfile::WritePreferences(written, {samples::sampleAccount(1)}, {samples::sampleAlert(1)}).error,
              QString());
    QFile f(prefsfile::PreferenceFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The whole tag is searched for, so a value that happens to contain a key's name does not
    // count as the key.
    const auto keyLine = [](const QString& key) { return QByteArray("<key>") + key.toUtf8() + "</key>"; };
    QList<QByteArray> order = {keyLine(QLatin1String(prefsfile::kAccounts))};
    for (const auto& spec : samples::inWritingOrder(prefsfile::AccountKeys()))
        order << keyLine(spec.key());
    order << keyLine(QLatin1String(prefsfile::kAlerts));
    for (const auto& spec : samples::inWritingOrder(prefsfile::AlertKeys()))
        order << keyLine(spec.key());
    // The search moves on past each hit, which proves the order and also keeps equal names apart:
    // Email, Geluid and SoundFile occur in both dictionaries, and the alert's are only looked for
    // after the Alerts key. With one account and one alert there are 1 + 10 + 1 + 3 = 15 keys to
    // find. A key out of its place gives -1, and the assertion stops the test.
    qsizetype at = 0;
    for (const QByteArray& key : order) {
        const qsizetype found = text.indexOf(key, at);
        ASSERT_GE(found, 0) << key.constData() << " after byte " << at << " in\n" << text.constData();
        at = found + key.size();
    }
}
