// The preference file through App::ReadPreferences and App::WritePreferences, on real files in a
// configuration folder of each test's own, with the real pass phrase setting and cipher, the real
// converter program for binary files, and a recording stand-in for the notification service.
#include "app/App.h"
#include "app/MyGrowl.h"
#include "cipher/Cipher.h"
#include "core/Outside.h"
#include "growl/NotificationConnector.h"
#include "growl/GrowlMBS.h"
#include "prefstore/Preferences.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "prefstore/prefsfile/PrefsFileTestKit.h"
#include "support/RecordSamples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// ---------------------------------------------------------------------------------------------
// The notification service as the registration sees it: answers as told, writes down each call.
struct ServiceScript {
    // The connector reads these answers at the moment of each call, so a test may change them
    // after useService has returned. With all three left true, the registration runs through to
    // Register.
    bool installed = true;
    bool launches = true;
    bool running = true;
    // Names of the calls in the order they came. The plain getters and IsRegistered leave no
    // entry, so the expected lists hold only the steps of the registration.
    QStringList calls;
    QString appName;
    QStringList defaults;
    QStringList all;
};

// The script is shared by pointer because the connector itself is handed over as a unique_ptr. The
// test keeps its own hold on the script and can read it after the calls.
class RecordingConnector : public NotificationConnector {
public:
    explicit RecordingConnector(std::shared_ptr<ServiceScript> s) : m_s(std::move(s)) {}
    void setEvents(Events) override {}
    bool IsInstalled() override { return note("IsInstalled", m_s->installed); }
    bool IsRunning() override { return note("IsRunning", m_s->running); }
    bool LaunchIfInstalled() override { return note("LaunchIfInstalled", m_s->launches); }
    QString ApplicationName() const override { return m_s->appName; }
    void setApplicationName(const QString& name) override
    {
        m_s->calls << QStringLiteral("setApplicationName");
        m_s->appName = name;
    }
    void SetDefaultNotificationArray(const QStringList& names) override
    {
        m_s->calls << QStringLiteral("SetDefaultNotificationArray");
        m_s->defaults = names;
    }
    void SetAllNotificationArray(const QStringList& names) override
    {
        m_s->calls << QStringLiteral("SetAllNotificationArray");
        m_s->all = names;
    }
    QStringList DefaultNotifications() const override { return m_s->defaults; }
    QStringList AllNotifications() const override { return m_s->all; }
    bool Register() override { return note("Register", true); }
    bool IsRegistered() const override { return false; }
    void PostNotification(const Post&, std::function<void(quint32)>) override {}
    void WaitForPosts(int) override {}

private:
    // The answer is passed in already read from the script, so writing down the call and answering
    // are one expression in each override.
    bool note(const char* call, bool answer)
    {
        m_s->calls << QLatin1String(call);
        return answer;
    }
    std::shared_ptr<ServiceScript> m_s;
};

// An App that runs no start-up: the tests call the two operations directly.
class TestApp : public App {
public:
    using App::GrowlRunning;
    using App::myGrowl;

    // A connection whose framework "loaded" and that answers as the script says.
    std::shared_ptr<ServiceScript> useService()
    {
        // The order counts: the loader must be in place before LoadFramework runs, so that the
        // recording connector is the one used. The lambda holds the same script that is returned
        // to the test and pays no heed to the path, which is why a path that leads nowhere will
        // do. The hook stays set until rb::resetOutside.
        auto script = std::make_shared<ServiceScript>();
        rb::outside().loadNotificationConnector = [script](const QString&) {
            return std::make_unique<RecordingConnector>(script);
        };
        myGrowl = std::make_shared<MyGrowlMBS>();
        GrowlRunning = myGrowl->LoadFramework(QStringLiteral("/nowhere"));
        return script;
    }
};

// A file that cannot be opened gives no bytes, just as an empty file does. Where a test must know
// that a file is there, it asks for that separately.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening through a link writes to the link's target, which the link tests use. The assertions
// leave only this helper, so a caller goes on after a failure, with the test already marked as
// failed.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The mask drops the file type and keeps the permission bits: a regular file with st_mode 0100600
// gives 0600. A failed stat gives -1, which equals no mode a test expects. stat follows links, so
// for a link this is the mode of its target.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A property-list file with body as the content of its root dictionary.
QByteArray plistFile(const QString& body)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n")
        + body.toUtf8() + QByteArrayLiteral("</dict>\n</plist>\n");
}

// Each string becomes one element of the array, whatever it holds. An empty list still gives the
// Accounts key with an empty array, which is not the same file as one without the key.
QString accountsArray(const QStringList& dicts)
{
    QString s = QStringLiteral("\t<key>Accounts</key>\n\t<array>\n");
    for (const QString& d : dicts)
        s += QStringLiteral("\t\t") + d + QLatin1Char('\n');
    return s + QStringLiteral("\t</array>\n");
}

// The type is used for the opening and the closing tag. Nothing is escaped, so a value with markup
// characters has to come in escaped. The three arguments go in with one arg call, so a percent
// sign in a value is not taken for a place marker.
QString entry(const QString& key, const QString& type, const QString& value)
{
    return QStringLiteral("<key>%1</key><%2>%3</%2>").arg(key, type, value);
}

QString dict(const QStringList& entries)
{
    return QStringLiteral("<dict>") + entries.join(QString()) + QStringLiteral("</dict>");
}

// Base64 text without its line breaks (the document joins a value's lines with CR).
QString squeezed(QString text)
{
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

using samples::sampleAccount;

// ---------------------------------------------------------------------------------------------
class PrefsFile : public prefsfiletest::ConfigFolderTest {
protected:
    // Some tests remove the configuration folder whole between their rounds, so it is made again
    // here; mkpath also succeeds when the folder exists.
    void putFile(const QByteArray& bytes)
    {
        QDir().mkpath(m_config);
        writeBytes(file(), bytes);
    }
};

// ---------------------------------------------------------------------------------------------
TEST_F(PrefsFile, NoFileGivesEmptyListsAndTheThreeNamesAndTheFirstWriteCreatesEmptyArrays)
{
    TestApp a;
    auto service = a.useService();
    a.Accounts.append(sampleAccount(1)); // whatever the lists held is replaced
    a.ReadPreferences();
    EXPECT_TRUE(a.Accounts.isEmpty());
    EXPECT_TRUE(a.Alerts.isEmpty());
    // The three fixed names are registered even without a file, which shows that a missing file
    // does not cut the reading short before the registration.
    EXPECT_EQ(service->all, (QStringList{"(Algemeen)", "(Foutmeldingen)", "Alerts"}));
    EXPECT_FALSE(QFileInfo::exists(file())) << "reading never writes";

    a.WritePreferences();
    EXPECT_TRUE(a.PrefsWriteError.isEmpty()) << a.PrefsWriteError.toStdString();
    ASSERT_TRUE(QFileInfo::exists(file()));
    EXPECT_EQ(modeOf(file()), 0600);
    // The file is parsed afresh, so the checks below see what was stored and not what the App
    // still holds. Both keys must be there as arrays with no elements, although there was no
    // record to write.
    auto doc = onDisk();
    EXPECT_FALSE(doc->error) << doc->errorMessage.toStdString();
    EXPECT_EQ(doc->root->GetType(QStringLiteral("Accounts")), QStringLiteral("array"));
    EXPECT_EQ(doc->root->GetType(QStringLiteral("Alerts")), QStringLiteral("array"));
    EXPECT_EQ(doc->root->child(QStringLiteral("Accounts"))->count(), 0);
    EXPECT_EQ(doc->root->child(QStringLiteral("Alerts"))->count(), 0);

    TestApp b;
    b.ReadPreferences();
    EXPECT_TRUE(b.Accounts.isEmpty());
    EXPECT_TRUE(b.Alerts.isEmpty());
}

TEST_F(PrefsFile, MissingKeysTakeTheirDefaults)
{
    // Two spellings of an empty dictionary, one with white space between its tags and one as a
    // single closed tag. Both must count as a record with every key missing, not as no record.
    putFile(plistFile(accountsArray({QStringLiteral("<dict>\n\t\t</dict>")})
                      + QStringLiteral("\t<key>Alerts</key>\n\t<array>\n\t\t<dict/>\n\t</array>\n")));
    TestApp a;
    a.ReadPreferences();
    // The values themselves are the key table's (tests/prefstore/prefsfile/test_keytable.cpp).
    EXPECT_TRUE(samples::SameAccounts(a.Accounts, {prefsfile::AccountOfMissingKeys()}));
    ASSERT_EQ(a.Accounts.size(), 1);
    EXPECT_TRUE(a.Accounts[0].KeptPasswordField.isEmpty()) << "an empty field keeps nothing";
    EXPECT_TRUE(samples::SameAlerts(a.Alerts, {prefsfile::AlertOfMissingKeys()}));
}

// Each row writes a file from address lists and compares the names handed to the service. An
// account without an address is still a record but gives no name: the addresses a, empty and b
// make 3 accounts and 3 + 2 = 5 names. The same address twice gives its name twice, and the
// addresses of alerts add nothing.
TEST_F(PrefsFile, NameListHoldsEveryNonEmptyAccountAddressInFileOrder)
{
    struct Case {
        QStringList accountAddresses;
        QStringList alertAddresses;
        QStringList names;
    };
    const QStringList fixed{"(Algemeen)", "(Foutmeldingen)", "Alerts"};
    const Case cases[] = {
        {{}, {"boss@example.org"}, fixed},
        {{"a@example.org"}, {}, fixed + QStringList{"a@example.org"}},
        {{"a@example.org", "", "b@example.org"}, {}, fixed + QStringList{"a@example.org", "b@example.org"}},
        {{"a@example.org", "a@example.org"}, {"a@example.org"}, fixed + QStringList{"a@example.org", "a@example.org"}},
    };
    for (const Case& c : cases) {
        QStringList accounts;
        for (const QString& address : c.accountAddresses)
            accounts << dict({entry(QStringLiteral("Email"), QStringLiteral("string"), address)});
        QString alerts = QStringLiteral("\t<key>Alerts</key>\n\t<array>\n");
        for (const QString& address : c.alertAddresses)
            alerts += dict({entry(QStringLiteral("Email"), QStringLiteral("string"), address)}) + QLatin1Char('\n');
        alerts += QStringLiteral("\t</array>\n");
        putFile(plistFile(accountsArray(accounts) + alerts));

        TestApp a;
        auto service = a.useService();
        a.ReadPreferences();
        EXPECT_EQ(a.Accounts.size(), c.accountAddresses.size());
        EXPECT_EQ(service->defaults, c.names) << c.accountAddresses.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(service->all, c.names);
        // Removes the loader that holds this row's script, so the next row starts without it.
        rb::resetOutside();
    }
}

// Each row but the last makes one link of the chain false and leaves the later ones true. A chain
// that went on too far would therefore show up as extra entries in the recorded calls. The calls
// are compared as a whole list, so their order is checked as well.
TEST_F(PrefsFile, RegistrationChainStopsAtTheFirstFalse)
{
    struct Case {
        const char* what;
        bool frameworkLoaded, installed, launches, running;
        QStringList calls;
    };
    const QStringList registered{"IsInstalled", "LaunchIfInstalled", "IsRunning", "setApplicationName",
                                 "SetDefaultNotificationArray", "SetAllNotificationArray", "Register"};
    const Case cases[] = {
        {"no framework", false, true, true, true, {}},
        {"not installed", true, false, true, true, {"IsInstalled"}},
        {"launch refused", true, true, false, true, {"IsInstalled", "LaunchIfInstalled"}},
        {"not running", true, true, true, false, {"IsInstalled", "LaunchIfInstalled", "IsRunning"}},
        {"all hold", true, true, true, true, registered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp a;
        auto service = a.useService();
        service->installed = c.installed;
        service->launches = c.launches;
        service->running = c.running;
        // Overrides what useService set from LoadFramework. With false here no call at all may
        // reach the connector, although it is there and would answer.
        a.GrowlRunning = c.frameworkLoaded;
        a.ReadPreferences();
        EXPECT_EQ(service->calls, c.calls);
        // Only the row in which all conditions hold gets as far as the setters. In the others the
        // name and the lists stay empty, and there is nothing to compare.
        if (c.calls == registered) {
            EXPECT_EQ(service->appName, QCoreApplication::applicationName());
            EXPECT_EQ(service->defaults, (QStringList{"(Algemeen)", "(Foutmeldingen)", "Alerts"}));
        }
        rb::resetOutside();
    }
}

TEST_F(PrefsFile, WriteThenReadGivesBackEveryField)
{
    TestApp a;
    a.ReadPreferences();
    a.Accounts = {sampleAccount(0), sampleAccount(1), sampleAccount(2)};
    // Interval 0, Geluid -1 (account 0) and 0 (account 1); a password over several Base64 lines,
    // with characters outside ASCII and the markup characters.
    a.Accounts[0].Interval = 0;
    a.Accounts[0].Geluid = -1;
    a.Accounts[1].Geluid = 0;
    // The length is chosen for the line check further down. It is 150 + 5 + 60 = 215 characters,
    // or 150 + 8 + 60 = 218 bytes in UTF-8. Base64 turns 218 bytes into 292 characters, and at 76
    // to a line that takes 4 lines; enciphered text that is longer takes no fewer.
    a.Accounts[1].Wachtwoord = QString(150, QLatin1Char('x')) + QStringLiteral("<&>\u00e9\u20ac") + QString(60, QLatin1Char('y'));
    // An empty password and an empty address must come back empty too, and the account must not be
    // lost for lack of them.
    a.Accounts[2].Wachtwoord.clear();
    a.Accounts[2].Email.clear();
    Alert alert1{QStringLiteral("boss@example.org"), -1, QString()};
    Alert alert2{QStringLiteral("<partner>"), 14, QStringLiteral("/tmp/a b.wav")};
    Alert alert3{QString(), 0, QString()};
    a.Alerts = {alert1, alert2, alert3};
    a.WritePreferences();
    ASSERT_TRUE(a.PrefsWriteError.isEmpty()) << a.PrefsWriteError.toStdString();

    // On disk: no password in the clear, the long one's field on several lines of at most 76.
    const QByteArray bytes = readBytes(file());
    for (const Account& acc : a.Accounts) {
        // An empty password is left out because every byte string contains the empty one, and the
        // check would fail for no reason.
        if (!acc.Wachtwoord.isEmpty()) {
            EXPECT_FALSE(bytes.contains(acc.Wachtwoord.toUtf8())) << "password in the clear";
        }
    }
    auto doc = onDisk();
    const QString field = doc->root->child(QStringLiteral("Accounts"))->index(1)->GetString(QStringLiteral("Wachtwoord"));
    // The field is split at either kind of line break, so the check does not depend on which one
    // the document uses to join the lines.
    const QStringList lines = field.split(QRegularExpression(QStringLiteral("[\r\n]")));
    EXPECT_GE(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 76);

    TestApp b;
    b.ReadPreferences();
    EXPECT_TRUE(samples::SameAccounts(b.Accounts, a.Accounts));
    EXPECT_TRUE(samples::SameAlerts(b.Alerts, a.Alerts));

    // Writing with both lists empty and reading again gives two empty lists.
    b.Accounts.clear();
    b.Alerts.clear();
    b.WritePreferences();
    // A third App with no lists of its own, so the empty lists can only come from the file that b
    // wrote.
    TestApp c;
    c.ReadPreferences();
    EXPECT_TRUE(c.Accounts.isEmpty());
    EXPECT_TRUE(c.Alerts.isEmpty());
}

// A key that is present with another type does not fall back to its default; it takes what the
// node yields for the type asked for. The rows are chosen so that the two differ: Sticky is true
// when missing but false as the string "true", Port is 110 when missing but 0 as "pop", and Geluid
// is -1 when missing but 0 as a dictionary. Only text that is a number, such as "995", converts.
TEST_F(PrefsFile, ValuesOfAnotherTypeReadAsTheNodeGivesThem)
{
    struct Case {
        const char* what;
        QString entryXml;
        std::function<bool(const Account&)> check;
    };
    const Case cases[] = {
        {"Port as the string 995", entry("Port", "string", "995"), [](const Account& a) { return a.Port == 995; }},
        {"SSL as the string true", entry("SSL", "string", "true"), [](const Account& a) { return !a.SSL; }},
        {"Sticky as the string true", entry("Sticky", "string", "true"), [](const Account& a) { return !a.Sticky; }},
        {"Port as text that is no number", entry("Port", "string", "pop"), [](const Account& a) { return a.Port == 0; }},
        {"Geluid as a dictionary", QStringLiteral("<key>Geluid</key><dict/>"), [](const Account& a) { return a.Geluid == 0; }},
        {"Email as an array", QStringLiteral("<key>Email</key><array/>"), [](const Account& a) { return a.Email.isEmpty(); }},
        {"Interval as an integer", entry("Interval", "integer", "7"), [](const Account& a) { return a.Interval == 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putFile(plistFile(accountsArray({QStringLiteral("<dict>") + c.entryXml + QStringLiteral("</dict>")})));
        TestApp a;
        a.ReadPreferences();
        // The check below indexes the first account, so the test has to stop if the odd value cost
        // the whole record.
        ASSERT_EQ(a.Accounts.size(), 1);
        EXPECT_TRUE(c.check(a.Accounts[0]));
    }
}

// The root dictionary and the account dictionaries are treated differently. Root keys the program
// does not know, a string before the accounts and a dictionary after them, stay as they were read.
// An account's dictionary comes back with the table's keys alone, so Nickname is gone after one
// write.
TEST_F(PrefsFile, OtherRootKeysSurviveAWriteWhileUnknownAccountKeysAreDropped)
{
    putFile(plistFile(QStringLiteral("\t<key>WindowFrame</key>\n\t<string>10 10 300 200</string>\n")
                      + accountsArray({dict({entry("Email", "string", "a@example.org"),
                                             entry("Nickname", "string", "work")})})
                      + QStringLiteral("\t<key>Extra</key>\n\t<dict>\n\t\t<key>n</key>\n\t\t<integer>5</integer>\n\t</dict>\n")));
    TestApp a;
    a.ReadPreferences();
    ASSERT_EQ(a.Accounts.size(), 1);
    a.WritePreferences();
    ASSERT_TRUE(a.PrefsWriteError.isEmpty()) << a.PrefsWriteError.toStdString();

    auto doc = onDisk();
    EXPECT_EQ(doc->root->GetString(QStringLiteral("WindowFrame")), QStringLiteral("10 10 300 200"));
    EXPECT_EQ(doc->root->child(QStringLiteral("Extra"))->GetInteger(QStringLiteral("n")), 5);
    auto account = doc->root->child(QStringLiteral("Accounts"))->index(0);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->Exists(QStringLiteral("Nickname")));
    // The table's keys in the writing order.
    QStringList keys;
    for (const auto& spec : samples::inWritingOrder(prefsfile::AccountKeys()))
        keys << spec.key();
    // Comparing the whole list settles three things at once: no key is missing, none is left over,
    // and they stand in the writing order.
    EXPECT_EQ(account->types.keys(), keys);
}

TEST_F(PrefsFile, EntriesThatAreNoArrayOfDictionariesYieldNoRecords)
{
    struct Case {
        const char* what;
        QString body;
        QStringList accounts;
        QStringList alerts;
    };
    const QString a = dict({entry("Email", "string", "a@example.org")});
    const QString b = dict({entry("Email", "string", "b@example.org")});
    // In the mixed row, Accounts holds a string, a, an array around b, an integer, a Boolean and
    // b. Only the dictionaries standing directly in the array count, so the result is a, b;
    // lifting the nested one out would give b twice. In Alerts the empty array and the date are
    // passed over, which leaves b, a in file order. A single dictionary in place of the array
    // gives no record.
    const Case cases[] = {
        {"scalars", QStringLiteral("<key>Accounts</key><string>x</string>\n<key>Alerts</key><integer>3</integer>\n"), {}, {}},
        {"dictionaries", QStringLiteral("<key>Accounts</key>") + a + QStringLiteral("\n<key>Alerts</key>") + b + "\n", {}, {}},
        {"mixed arrays",
         QStringLiteral("<key>Accounts</key><array><string>s</string>") + a
             + QStringLiteral("<array>") + b + QStringLiteral("</array><integer>4</integer><true/>") + b
             + QStringLiteral("</array>\n<key>Alerts</key><array><array/>") + b + QStringLiteral("<date>2020-01-01T00:00:00Z</date>")
             + a + QStringLiteral("</array>\n"),
         {"a@example.org", "b@example.org"},
         {"b@example.org", "a@example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putFile(plistFile(c.body));
        TestApp app;
        app.ReadPreferences();
        QStringList accounts, alerts;
        for (const Account& acc : app.Accounts)
            accounts << acc.Email;
        for (const Alert& al : app.Alerts)
            alerts << al.Email;
        EXPECT_EQ(accounts, c.accounts);
        EXPECT_EQ(alerts, c.alerts);

        // A write replaces both entries with arrays of the records read.
        app.WritePreferences();
        ASSERT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
        // The counts must be the same after a round trip, which shows that the write put proper
        // arrays where scalars, dictionaries or mixed entries stood.
        TestApp again;
        again.ReadPreferences();
        EXPECT_EQ(again.Accounts.size(), c.accounts.size());
        EXPECT_EQ(again.Alerts.size(), c.alerts.size());
    }
}

// Each row places the same undecipherable field in accounts a and c, with a good one in b between
// them. After one write, a must hold its old text, b its password and c the newly typed one. The
// field that could not be read is thus kept until a new password takes its place, and one bad
// field does not disturb its neighbours.
TEST_F(PrefsFile, AStoredPasswordThatDoesNotDecipherIsWrittenBackUnchanged)
{
    PassPhrase other;
    other.phrase = QStringLiteral("AnotherPhrase123");
    other.salt = QByteArray(16, 'x');
    const QString good = cipher::EncipherPasswordField(QStringLiteral("good"), prefsfile::PassPhraseInUse());
    QString flipped = cipher::EncipherPasswordField(QStringLiteral("flipped"), prefsfile::PassPhraseInUse());
    // The replacement is another Base64 letter, so the text still decodes and only the enciphered
    // bytes differ. Character 20 is the first of the sixth group of four, so the change falls in
    // byte 15, counted from 0. Choosing between A and B makes sure that the character does change.
    flipped[20] = flipped[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    struct Case {
        const char* what;
        QString field;
    };
    const Case cases[] = {
        {"another pass phrase", cipher::EncipherPasswordField(QStringLiteral("elsewhere"), other)},
        {"a changed byte", flipped},
        {"not Base64", QStringLiteral("not*Base64!")},
        {"plain text", QStringLiteral("hunter2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto account = [](const QString& email, const QString& server, const QString& field) {
            return dict({entry("Email", "string", email), entry("MailServer", "string", server),
                         entry("Wachtwoord", "string", field)});
        };
        // Account c has the same server and the same stored text as a, so the two differ only in
        // address and in what the test does with them next.
        putFile(plistFile(accountsArray({account("a@example.org", "pop.example.org", c.field),
                                         account("b@example.org", "pop.example.org", good),
                                         account("c@example.org", "pop.example.org", c.field)})));
        TestApp app;
        app.ReadPreferences();
        ASSERT_EQ(app.Accounts.size(), 3);
        EXPECT_EQ(app.Accounts[0].Wachtwoord, QString());
        EXPECT_EQ(app.Accounts[1].Wachtwoord, QStringLiteral("good"));
        EXPECT_EQ(app.Accounts[2].Wachtwoord, QString());

        // Account a untouched; account b keeps its password; account c gets a new one; and an
        // account added with a's address on another server does not take a's stored text.
        EXPECT_EQ(app.Accounts[0].KeptPasswordField, c.field);
        // The new record has no password and no kept field. Its field at index 3 must decipher to
        // an empty password, which shows that stored text is not handed on by address alone.
        Account moved;
        moved.Email = app.Accounts[0].Email;
        moved.MailServer = QStringLiteral("pop2.example.org");
        app.Accounts.append(moved);
        app.Accounts[2].Wachtwoord = QStringLiteral("new one");
        app.WritePreferences();
        ASSERT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();

        auto doc = onDisk();
        auto fieldOf = [&](int i) {
            return doc->root->child(QStringLiteral("Accounts"))->index(i)->GetString(QStringLiteral("Wachtwoord"));
        };
        // Line breaks are taken out on both sides, because the text may be broken into lines
        // differently when it is written again.
        EXPECT_EQ(squeezed(fieldOf(0)), squeezed(c.field));
        EXPECT_EQ(cipher::DecipherPasswordField(fieldOf(1), prefsfile::PassPhraseInUse()), QStringLiteral("good"));
        EXPECT_EQ(cipher::DecipherPasswordField(fieldOf(2), prefsfile::PassPhraseInUse()), QStringLiteral("new one"));
        // Deciphering gives an optional. Equality with an empty string demands a value that is
        // empty; a field that fails to decipher would give no value and fail here.
        EXPECT_EQ(cipher::DecipherPasswordField(fieldOf(3), prefsfile::PassPhraseInUse()), QString());

        // And again after another round: the stored text is still there.
        TestApp again;
        again.ReadPreferences();
        again.WritePreferences();
        auto doc2 = onDisk();
        EXPECT_EQ(squeezed(doc2->root->child(QStringLiteral("Accounts"))->index(0)->GetString(QStringLiteral("Wachtwoord"))),
                  squeezed(c.field));
    }
}

TEST_F(PrefsFile, WithoutAPassPhraseStoredPasswordsAreKeptAndNoneIsStoredInTheClear)
{
    // Enciphered before the pass phrase is taken away below, so the file holds a field that the
    // user's own setting can open.
    const QString good = cipher::EncipherPasswordField(QStringLiteral("good"), prefsfile::PassPhraseInUse());
    putFile(plistFile(accountsArray({dict({entry("Email", "string", "a@example.org"),
                                           entry("MailServer", "string", "pop.example.org"),
                                           entry("Wachtwoord", "string", good)})})));
    // A default-made PassPhrase stands for having none. The hook is set, so the user's setting in
    // the folder is not used while this lasts.
    rb::outside().passPhrase = std::make_shared<PassPhrase>();
    TestApp app;
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    EXPECT_EQ(app.Accounts[0].Wachtwoord, QString());
    Account added = sampleAccount(5);
    added.Wachtwoord = QStringLiteral("typed-in-secret");
    app.Accounts.append(added);
    // A password typed over one that is stored cannot be enciphered now. The old field has to stay
    // in the file, since dropping it would lose the only password that can still be recovered.
    app.Accounts[0].Wachtwoord = QStringLiteral("typed-over");
    app.WritePreferences();
    EXPECT_TRUE(app.PrefsWriteError.contains(QStringLiteral("password not stored"))) << app.PrefsWriteError.toStdString();
    // Both typed passwords begin with the same word, so this one check shows that the message
    // quotes neither of them.
    EXPECT_FALSE(app.PrefsWriteError.contains(QStringLiteral("typed")));

    const QByteArray bytes = readBytes(file());
    EXPECT_FALSE(bytes.contains("typed-in-secret"));
    EXPECT_FALSE(bytes.contains("typed-over"));
    auto doc = onDisk();
    auto accounts = doc->root->child(QStringLiteral("Accounts"));
    EXPECT_EQ(squeezed(accounts->index(0)->GetString(QStringLiteral("Wachtwoord"))), squeezed(good));
    EXPECT_EQ(accounts->index(1)->GetString(QStringLiteral("Wachtwoord")), QString());

    // With the pass phrase back, the kept field still gives the password.
    rb::outside().passPhrase = nullptr;
    TestApp later;
    later.ReadPreferences();
    EXPECT_EQ(later.Accounts[0].Wachtwoord, QStringLiteral("good"));
}

TEST_F(PrefsFile, AFileThatCannotBeReadIsMovedAsideBeforeTheNextWrite)
{
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not a property list", QByteArrayLiteral("hello, this is no property list\n")},
        {"empty", QByteArray()},
        {"a damaged binary list", QByteArrayLiteral("bplist00\x01\x02\x03 damaged beyond repair")},
        {"a root dictionary never opened", QByteArrayLiteral("<plist>\n\t<dict>\n</plist>\n")},
    };
    // Each row goes through the same course: reading leaves the bad bytes alone, the first write
    // moves them aside and makes a new file, and the second write finds an ordinary file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row with an empty folder, since the count of moved files below must be
        // exactly one.
        QDir(m_config).removeRecursively();
        putFile(c.bytes);
        // Sets mode 0644 on purpose, so that the 0600 expected of the moved file shows that the
        // rights were narrowed and not just carried over.
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

        TestApp app;
        app.ReadPreferences();
        EXPECT_TRUE(app.Accounts.isEmpty());
        EXPECT_EQ(readBytes(file()), c.bytes) << "reading changes nothing";
        // Looks for a leftover working file beside the preference file after a reading that
        // failed.
        EXPECT_FALSE(QFileInfo::exists(file() + QStringLiteral(" temp")));

        app.Accounts.append(sampleAccount(3));
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();

        // The old file under its new name, whole and private; a fresh file in its place.
        const QStringList aside = QDir(m_config).entryList({QStringLiteral("Lumbrel Voorkeuren (unreadable *).plist")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << QDir(m_config).entryList().join(QLatin1Char('|')).toStdString();
        // The stamp in the name is eight digits, a hyphen and six digits. The pattern is tied to
        // both ends, so no further suffix is accepted for a first move.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Lumbrel Voorkeuren \\(unreadable \\d{8}-\\d{6}\\)\\.plist$"))
                        .match(aside[0]).hasMatch()) << aside[0].toStdString();
        const QString asidePath = m_config + QLatin1Char('/') + aside[0];
        EXPECT_EQ(app.PrefsMovedAside, asidePath);
        EXPECT_EQ(readBytes(asidePath), c.bytes);
        EXPECT_EQ(modeOf(asidePath), 0600);

        TestApp again;
        again.ReadPreferences();
        ASSERT_EQ(again.Accounts.size(), 1);
        EXPECT_TRUE(samples::SameAccount(again.Accounts[0], sampleAccount(3)));

        // The next write is an ordinary one: nothing more is moved.
        again.WritePreferences();
        EXPECT_TRUE(again.PrefsMovedAside.isEmpty());
        EXPECT_EQ(QDir(m_config).entryList({QStringLiteral("*unreadable*")}, QDir::Files).size(), 1);
    }
}

TEST_F(PrefsFile, TwoMovesInOneSecondNeverReplaceAnEarlierCopy)
{
    // The clock stands still, so all three rounds ask for the same time stamp. A move that relied
    // on the stamp alone would put round 1 over the copy from round 0.
    rb::outside().now = [] { return QDateTime(QDate(2026, 12, 17), QTime(21, 0, 0), Qt::UTC); };
    for (int round = 0; round < 3; ++round) {
        putFile(QByteArrayLiteral("garbage ") + QByteArray::number(round));
        TestApp app;
        app.ReadPreferences();
        app.WritePreferences();
        EXPECT_FALSE(app.PrefsMovedAside.isEmpty()) << app.PrefsWriteError.toStdString();
    }
    const QStringList aside = QDir(m_config).entryList({QStringLiteral("*unreadable*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 3);
    // Counting files is not enough, as one could have been copied twice. Each round wrote its own
    // number, so three different contents prove that each copy survived.
    QSet<QByteArray> contents;
    for (const QString& name : aside)
        contents.insert(readBytes(m_config + QLatin1Char('/') + name));
    EXPECT_EQ(contents.size(), 3);
}

TEST_F(PrefsFile, ABinaryFileIsReadAndWrittenBackBinary)
{
    const QString converter = plist::ConverterPath();
    // Checked first, so that a converter missing from the test machine shows up as that and not as
    // a reading failure later on.
    ASSERT_TRUE(QFileInfo(converter).isExecutable()) << converter.toStdString();
    const QString good = cipher::EncipherPasswordField(QStringLiteral("pw"), prefsfile::PassPhraseInUse());
    putFile(plistFile(QStringLiteral("\t<key>Keep</key>\n\t<string>me</string>\n")
                      + accountsArray({dict({entry("Email", "string", "a@example.org"),
                                             entry("MailServer", "string", "pop.example.org"),
                                             entry("Port", "integer", "995"), QStringLiteral("<key>SSL</key><true/>"),
                                             entry("Wachtwoord", "string", good)})})));
    // The file is written as text and converted in place, which gives a genuine binary list to
    // start from. The next line makes sure of it, as the rest of the test would also pass on a
    // text file up to the form check after the write.
    ASSERT_EQ(QProcess::execute(converter, {QStringLiteral("-convert"), QStringLiteral("binary1"), file()}), 0);
    ASSERT_TRUE(readBytes(file()).startsWith("bplist"));

    TestApp app;
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    EXPECT_EQ(app.Accounts[0].Email, QStringLiteral("a@example.org"));
    EXPECT_EQ(app.Accounts[0].Port, 995);
    EXPECT_TRUE(app.Accounts[0].SSL);
    EXPECT_EQ(app.Accounts[0].Wachtwoord, QStringLiteral("pw"));

    app.Accounts[0].Interval = 12;
    app.Alerts.append(Alert{QStringLiteral("boss@example.org"), 3, QString()});
    app.WritePreferences();
    ASSERT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    // The form of the file is kept across a write: it was binary when read, so it must be binary
    // again, although its content was changed in between.
    EXPECT_TRUE(readBytes(file()).startsWith("bplist"));
    EXPECT_EQ(modeOf(file()), 0600);

    TestApp again;
    again.ReadPreferences();
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_EQ(again.Accounts[0].Interval, 12);
    EXPECT_EQ(again.Accounts[0].Wachtwoord, QStringLiteral("pw"));
    ASSERT_EQ(again.Alerts.size(), 1);
    EXPECT_EQ(again.Alerts[0].Geluid, 3);
    EXPECT_EQ(again.Prefs->root->GetString(QStringLiteral("Keep")), QStringLiteral("me"));
}

TEST_F(PrefsFile, AFailedSaveIsReportedAndWritesNothing)
{
    // The configuration "folder" is a file: nothing can be created in it.
    const QString blocker = m_dir.path() + QStringLiteral("/blocker");
    writeBytes(blocker, "not a folder");
    // Set after SetUp has made the pass phrase setting in the ordinary folder. From here on file()
    // no longer names the path the App uses, so the test looks at blocker itself.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    TestApp app;
    app.ReadPreferences();
    app.Accounts.append(sampleAccount(1));
    app.WritePreferences();
    EXPECT_EQ(app.PrefsWriteError, QStringLiteral("Could not open file for saving"));
    EXPECT_TRUE(app.Prefs->error);
    EXPECT_EQ(readBytes(blocker), QByteArray("not a folder"));
}

// Files in the way of a write are kept, whatever happened before it: a file put back after a
// write that failed, a file changed on disk behind a link (the link stays), a read-only file
// (neither moved nor replaced).
TEST_F(PrefsFile, WhatStandsInTheWayOfAWriteIsKept)
{
    // A valid list with an account the program never wrote, so it can be told apart from what the
    // App saves when it turns up in a copy.
    const QByteArray repaired = plistFile(accountsArray({dict({entry("Email", "string", "mine@example.org")})}));
    Account tooLarge = sampleAccount(1);
    tooLarge.SoundFile = QString(int(plist::MaxFileSize), QLatin1Char('x'));   // no file could hold it

    {
        SCOPED_TRACE("put back after a failed write");
        putFile("garbage");
        TestApp app;
        app.ReadPreferences();
        app.Accounts = {tooLarge};
        app.WritePreferences();
        // The failed write still did its first step: the garbage is aside and nothing stands at
        // the preference path. The test needs this state, in which the App has neither read nor
        // written the file that is put there next.
        ASSERT_FALSE(app.PrefsWriteError.isEmpty());
        ASSERT_FALSE(app.PrefsMovedAside.isEmpty()) << "the unreadable file went aside first";
        writeBytes(file(), repaired);   // the user mends the file and puts it back
        app.Accounts = {sampleAccount(2)};
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
        // The mended file is a good list, so it goes aside under the "changed" name and not as an
        // unreadable one, and the lists in memory take its place.
        ASSERT_TRUE(app.PrefsMovedAside.contains(QStringLiteral("(changed "))) << app.PrefsMovedAside.toStdString();
        EXPECT_EQ(readBytes(app.PrefsMovedAside), repaired);
        QDir(m_config).removeRecursively();
    }
    {
        SCOPED_TRACE("changed behind a link");
        const QString dotfiles = m_dir.path() + QStringLiteral("/dotfiles");
        QDir().mkpath(dotfiles);
        QDir().mkpath(m_config);
        const QString target = dotfiles + QStringLiteral("/prefs.plist");
        writeBytes(target, plistFile(accountsArray({dict({entry("Email", "string", "old@example.org")})})));
        ASSERT_TRUE(QFile::link(target, file()));
        TestApp app;
        app.ReadPreferences();
        ASSERT_EQ(app.Accounts.size(), 1);
        // Written to the target and not through the preference path, as an editor working in the
        // other folder would do it. The link itself does not change, so only a look at the target
        // can show the difference.
        writeBytes(target, repaired);
        app.Accounts = {sampleAccount(3)};
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
        EXPECT_TRUE(QFileInfo(file()).isSymLink()) << "the preference file stays a link";
        // The copy belongs beside the real file in the target's folder, and is itself a real file.
        // Reading through the link afterwards must give the new account, so the save went to the
        // target as well.
        EXPECT_EQ(QFileInfo(app.PrefsMovedAside).absolutePath(), dotfiles);
        EXPECT_FALSE(QFileInfo(app.PrefsMovedAside).isSymLink());
        EXPECT_EQ(readBytes(app.PrefsMovedAside), repaired);
        TestApp again;
        again.ReadPreferences();
        ASSERT_EQ(again.Accounts.size(), 1);
        EXPECT_EQ(again.Accounts[0].Email, sampleAccount(3).Email);
        QDir(m_config).removeRecursively();
        QDir(dotfiles).removeRecursively();
    }
    struct ReadOnlyCase {
        const char* what;
        QByteArray before;   // what the file holds when it is read
        QByteArray after;    // what it holds, read-only, when the write comes
    };
    const ReadOnlyCase readOnly[] = {
        {"read-only and unreadable", "garbage", "garbage"},
        {"changed on disk, then made read-only", repaired, plistFile(QStringLiteral("\t<key>Theirs</key>\n\t<true/>\n"))},
    };
    for (const ReadOnlyCase& c : readOnly) {
        SCOPED_TRACE(c.what);
        putFile(c.before);
        TestApp app;
        app.ReadPreferences();
        // The content has to be put in before the rights are taken away, since writeBytes could
        // not open the file for writing afterwards. In the first row the bytes are the same as
        // before, so only the rights change.
        writeBytes(file(), c.after);
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        app.Accounts = {sampleAccount(4)};
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.contains(QStringLiteral("read-only"))) << app.PrefsWriteError.toStdString();
        EXPECT_TRUE(app.PrefsMovedAside.isEmpty());
        EXPECT_EQ(readBytes(file()), c.after);
        EXPECT_EQ(modeOf(file()), 0444);
        // The pattern finds any name with a pair of parentheses, which covers both the
        // "unreadable" and the "changed" copies, hidden files included.
        EXPECT_TRUE(QDir(m_config).entryList({QStringLiteral("*(*)*")}, QDir::Files | QDir::Hidden).isEmpty()) << "nothing moved aside";
        // Write access is given back so that putFile can start the next row, and the file is
        // removed so that its old mode is not inherited.
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(file());
    }
}

// A binary file that cannot be converted back is saved as text, with the failure told; the
// next writes know that text as the program's own and move nothing aside.
TEST_F(PrefsFile, ABinaryFileSavedAsTextIsNotTakenForSomeoneElsesChange)
{
    const QString real = plist::ConverterPath();
    ASSERT_TRUE(QFileInfo(real).isExecutable()) << real.toStdString();
    const QString standIn = m_dir.path() + QStringLiteral("/no-binary-plutil");
    // The second argument is the form asked for. The script fails for binary1 and passes
    // everything else on to the real converter, so the binary file can be read but not converted
    // back after a save.
    writeBytes(standIn, QStringLiteral("#!/bin/sh\n[ \"$2\" = binary1 ] && exit 1\nexec \"%1\" \"$@\"\n").arg(real).toUtf8());
    QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    putFile(plistFile(accountsArray({dict({entry("Email", "string", "a@example.org")})})));
    ASSERT_EQ(QProcess::execute(real, {QStringLiteral("-convert"), QStringLiteral("binary1"), file()}), 0);
    rb::outside().converterPath = standIn;

    TestApp app;
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    // The first write turns the binary file into text; the second and third then meet a file in a
    // form other than the one first read. They must know it as their own and move nothing aside,
    // and each of them still tells that the file was saved as text.
    for (int write = 1; write <= 3; ++write) {
        SCOPED_TRACE(write);
        app.Accounts[0].Interval = write;
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.contains(QStringLiteral("saved as text"))) << app.PrefsWriteError.toStdString();
        EXPECT_TRUE(app.PrefsMovedAside.isEmpty()) << app.PrefsMovedAside.toStdString();
    }
    EXPECT_TRUE(QDir(m_config).entryList({QStringLiteral("*changed*")}, QDir::Files).isEmpty());
    TestApp again;
    again.ReadPreferences();
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_EQ(again.Accounts[0].Interval, 3);
}

// Edits that a failed write left in the program are written once more when the program ends.
TEST_F(PrefsFile, EditsLeftByAFailedWriteAreWrittenOnTheWayOut)
{
    putFile(plistFile(QString()));
    TestApp app;
    app.ReadPreferences();
    Account tooLarge = sampleAccount(1);
    tooLarge.SoundFile = QString(int(plist::MaxFileSize), QLatin1Char('x'));
    app.Accounts = {tooLarge};
    // Fails because the sound file name alone has as many characters as the largest file may have
    // bytes, before any markup is added.
    app.WritePreferences();
    ASSERT_FALSE(app.PrefsWriteError.isEmpty());
    app.Accounts = {sampleAccount(5)};   // mended in the lists, the window closed meanwhile
    // There is no WritePreferences call between the mended list and this one, so the account read
    // back below can only have been stored by the closing. The error of the earlier write must be
    // cleared as well.
    app.Event_Close();
    EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    TestApp again;
    again.ReadPreferences();
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_TRUE(samples::SameAccount(again.Accounts[0], sampleAccount(5)));
}

TEST_F(PrefsFile, AWriteBeforeAnyReadKeepsTheFileAsItStands)
{
    putFile(plistFile(QStringLiteral("\t<key>Keep</key>\n\t<integer>42</integer>\n")
                      + accountsArray({dict({entry("Email", "string", "old@example.org")})})));
    TestApp app;
    // The point of the test is a write with no document loaded, so this condition is checked
    // before anything else happens.
    ASSERT_FALSE(app.Prefs);
    app.Accounts.append(sampleAccount(2));
    app.WritePreferences();
    ASSERT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    TestApp again;
    again.ReadPreferences();
    // The accounts in the file give way to the list in memory: one account and not two. The
    // unknown root key stays, so the write must have taken the file's content in before it saved.
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_EQ(again.Accounts[0].Email, sampleAccount(2).Email);
    EXPECT_EQ(again.Prefs->root->GetInteger(QStringLiteral("Keep")), 42);
}

} // namespace

namespace {

// A small script standing in for the converter.
QString fakeConverter(const QString& folder, const QByteArray& body)
{
    const QString path = folder + QStringLiteral("/fake-converter.sh");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write("#!/bin/sh\n" + body + "\n");
    // Closed before it is used: the text has to be on disk, and Linux refuses to run a file that
    // is still open for writing.
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList keptAside(const QString& folder)
{
    // Matches a copy of either kind by its parentheses and never the preference file itself. A
    // folder that does not exist gives an empty list.
    return QDir(folder).entryList({QStringLiteral("Lumbrel Voorkeuren (*).plist")}, QDir::Files);
}

} // namespace

// A conversion that fails for a reason outside the file (no room for its output, a converter
// that is killed) leaves the file where it is, and nothing is written over it while that lasts;
// once the file reads again, the next write writes the lists into it, and lists that were never
// read from it first keep the file aside.
TEST_F(PrefsFile, APassingFailureKeepsTheFileAndNothingIsWrittenOverIt)
{
    const QString converter = plist::ConverterPath();
    const QString scratch = m_dir.path();
    const struct {
        const char* what;
        QByteArray script;
    } failures[] = {
        {"no room for the converted form", "echo 'lumbrel-plutil: cannot replace: No space left on device' >&2; exit 3"},
        {"a converter that is killed", "kill -9 $$"},
    };
    for (const auto& failure : failures) {
        // Whether the file was read before decides what may be written later. After a reading, the
        // lists in memory stand for the file's content; without one, they know nothing of the
        // account in it.
        for (const bool readBefore : {true, false}) {
            SCOPED_TRACE(std::string(failure.what) + (readBefore ? ", the file read before" : ", never read"));
            QDir(m_config).removeRecursively();
            rb::outside().converterPath.clear();
            putFile(plistFile(QStringLiteral("\t<key>Keep</key>\n\t<string>me</string>\n")
                              + accountsArray({dict({entry("Email", "string", "a@example.org")})})));
            ASSERT_EQ(QProcess::execute(converter, {QStringLiteral("-convert"), QStringLiteral("binary1"), file()}), 0);
            const QByteArray original = readBytes(file());

            TestApp app;
            if (readBefore) {
                app.ReadPreferences();
                ASSERT_EQ(app.Accounts.size(), 1);
            }
            rb::outside().converterPath = fakeConverter(scratch, failure.script);
            app.ReadPreferences();
            // The two kinds of failure exclude each other. A file that is bad in itself would be
            // moved aside by the next write, while one that merely cannot be read for the moment
            // has to stay where it is.
            ASSERT_TRUE(app.Prefs->LoadFailedForNow()) << app.Prefs->errorMessage.toStdString();
            EXPECT_FALSE(app.Prefs->LoadFailed());
            EXPECT_EQ(app.Accounts.size(), readBefore ? 1 : 0) << "the lists held stay";

            app.Alerts.append(Alert{QStringLiteral("boss@example.org"), 3, QString()});
            app.WritePreferences();
            EXPECT_TRUE(app.PrefsWriteError.startsWith(QStringLiteral("The file could not be read now")))
                << app.PrefsWriteError.toStdString();
            // The refused write must leave the same bytes in place and make no copy either, in
            // both rounds.
            EXPECT_EQ(readBytes(file()), original);
            EXPECT_EQ(keptAside(m_config), QStringList());

            // The failure has passed: the lists go into the file.
            rb::outside().converterPath.clear();
            app.WritePreferences();
            EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
            EXPECT_TRUE(readBytes(file()).startsWith("bplist"));
            TestApp again;
            again.ReadPreferences();
            // With a reading before, the account was held in memory and is written again. Without
            // one, the account list was empty and replaces the one in the file, leaving 0
            // accounts; the alert added above is there in both cases.
            EXPECT_EQ(again.Accounts.size(), readBefore ? 1 : 0);
            EXPECT_EQ(again.Alerts.size(), 1);
            EXPECT_EQ(again.Prefs->root->GetString(QStringLiteral("Keep")), QStringLiteral("me"));
            const QStringList aside = keptAside(m_config);
            if (readBefore) {
                EXPECT_EQ(aside, QStringList());
            } else {
                // The save dropped an account that the program had never read, so the file as it
                // stood must be found whole in the copy.
                ASSERT_EQ(aside.size(), 1);
                EXPECT_EQ(readBytes(m_config + QLatin1Char('/') + aside[0]), original) << "kept whole";
            }
        }
    }
}

// Another program renames a changed version in while the save's conversion runs (a stand-in
// converter does it just before it converts): that version is kept as the "(changed ...)" copy,
// as a change found before the save is, and the file holds the save. A save during which nothing
// changed keeps nothing, and leaves nothing beside the file.
TEST_F(PrefsFile, AChangeDuringTheSaveIsKeptAside)
{
    const QString real = plist::ConverterPath();
    ASSERT_TRUE(QFileInfo(real).isExecutable()) << real.toStdString();
    putFile(plistFile(accountsArray({dict({entry("Email", "string", "a@example.org")})})));
    ASSERT_EQ(QProcess::execute(real, {QStringLiteral("-convert"), QStringLiteral("binary1"), file()}), 0);
    const QString theirs = m_dir.path() + QStringLiteral("/theirs.plist");
    // The extra bytes at the end mark this version, so the copy can later be recognised as the
    // other program's and not as the file first read.
    writeBytes(theirs, readBytes(file()) + "their change");
    // On a conversion to binary1, which happens when saving and not when reading, the script moves
    // the other version over the preference file and then does the real work. The move empties its
    // source path, so the -e test lets it happen on the first save only, and the second save runs
    // undisturbed. If a test in the chain fails, the shell simply goes on to exec.
    rb::outside().converterPath = fakeConverter(
        m_dir.path(), QStringLiteral("[ \"$2\" = binary1 ] && [ -e '%1' ] && mv '%1' '%2'\nexec '%3' \"$@\"")
                          .arg(theirs, file(), real).toUtf8());

    TestApp app;
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    app.Accounts[0].Interval = 7;
    app.WritePreferences();
    EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    ASSERT_TRUE(app.PrefsMovedAside.contains(QStringLiteral("(changed "))) << app.PrefsMovedAside.toStdString();
    EXPECT_TRUE(readBytes(app.PrefsMovedAside).endsWith("their change"));
    EXPECT_EQ(modeOf(app.PrefsMovedAside), 0600);
    EXPECT_TRUE(readBytes(file()).startsWith("bplist"));
    TestApp again;
    again.ReadPreferences();
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_EQ(again.Accounts[0].Interval, 7);

    // The next save finds the file as it left it.
    app.Accounts[0].Interval = 8;
    app.WritePreferences();
    EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    EXPECT_TRUE(app.PrefsMovedAside.isEmpty()) << app.PrefsMovedAside.toStdString();
    // Hidden files are listed too, so a working file left behind by either save would raise the
    // count above 2. Subfolders are not counted.
    const QStringList all = QDir(m_config).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(all.size(), 2) << all.join(u',').toStdString(); // the file and the one copy
}

// Links that go round at the preference path: the reading says it cannot read the file now and
// why, and a save names the cause; nothing is written. A file readable by others is made
// owner-only when it is read (a read-only one stays read-only).
TEST_F(PrefsFile, ALinkLoopIsNamedAndAFileReadableByOthersIsMadeOwnerOnly)
{
    const QString loop = m_config + QStringLiteral("/loop");
    QDir().mkpath(m_config);
    // QFile::link makes its second argument a link to the first. The two calls point the
    // preference path at loop and loop back at the preference path, so following either never
    // ends.
    ASSERT_TRUE(QFile::link(loop, file()));
    ASSERT_TRUE(QFile::link(file(), loop));
    // The text is taken from the system, so the test holds whatever words the platform uses for
    // this error.
    const QString cause = QString::fromLocal8Bit(std::strerror(ELOOP));
    {
        TestApp app;
        app.ReadPreferences();
        ASSERT_TRUE(app.Prefs->LoadFailedForNow()) << app.Prefs->errorMessage.toStdString();
        EXPECT_TRUE(app.Prefs->errorMessage.contains(cause)) << app.Prefs->errorMessage.toStdString();
        app.Accounts = {sampleAccount(1)};
        app.WritePreferences();
        EXPECT_TRUE(app.PrefsWriteError.contains(cause)) << app.PrefsWriteError.toStdString();
        EXPECT_TRUE(QFileInfo(file()).isSymLink());
    }
    {
        // The loop made after the file was read.
        QFile::remove(file());
        putFile(plistFile(accountsArray({dict({entry("Email", "string", "a@example.org")})})));
        TestApp app;
        app.ReadPreferences();
        ASSERT_EQ(app.Accounts.size(), 1);
        auto document = app.Prefs;
        QFile::remove(file());
        ASSERT_TRUE(QFile::link(loop, file()));
        // Save is called on the document itself, past WritePreferences, so that the document's own
        // message can be checked: a fixed beginning, followed by the cause from the system.
        document->Save();
        EXPECT_TRUE(document->errorMessage.startsWith(QStringLiteral("Could not open file for saving: "))) << document->errorMessage.toStdString();
        EXPECT_TRUE(document->errorMessage.contains(cause)) << document->errorMessage.toStdString();
        QFile::remove(file());
        QFile::remove(loop);
    }
    // The rights of group and others are taken away and the owner's stay as they are: 0640 becomes
    // 0600, and 0444 becomes 0400 without gaining write access.
    for (const auto& [before, after] : {std::pair{0644, 0600}, std::pair{0640, 0600}, std::pair{0444, 0400}}) {
        putFile(plistFile(accountsArray({dict({entry("Email", "string", "a@example.org")})})));
        ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), mode_t(before)), 0);
        TestApp app;
        app.ReadPreferences();
        EXPECT_EQ(app.Accounts.size(), 1);
        EXPECT_EQ(modeOf(file()), after) << std::oct << before;
        ::chmod(QFile::encodeName(file()).constData(), 0600);
        // Removed so that the next row begins with a new file and not with the mode of this one.
        QFile::remove(file());
    }
}

// A file that cannot be read while the program runs: the lists held in memory stay (the
// preferences window shows them) and the next write puts them, with the other keys of the last
// reading, into a fresh file after the unreadable one was moved aside.
TEST_F(PrefsFile, AFileThatBecomesUnreadableWhileRunningKeepsTheListsInMemory)
{
    putFile(plistFile(QStringLiteral("\t<key>Keep</key>\n\t<string>me</string>\n")
                      + accountsArray({dict({entry("Email", "string", "a@example.org")})})));
    TestApp app;
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    app.Alerts.append(Alert{QStringLiteral("boss@example.org"), 3, QString()});
    app.WritePreferences();
    ASSERT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();

    const QByteArray garbage = QByteArrayLiteral("no property list any more\n");
    // Overwrites the good file while the App still holds its lists and its document. From here on
    // the account, the alert and the Keep key exist only in memory and nowhere on disk.
    putFile(garbage);
    app.ReadPreferences();
    ASSERT_EQ(app.Accounts.size(), 1);
    EXPECT_EQ(app.Accounts[0].Email, QStringLiteral("a@example.org"));
    ASSERT_EQ(app.Alerts.size(), 1);
    app.ReadPreferences(); // a second reading keeps them as well

    app.Accounts[0].Interval = 7;
    app.WritePreferences();
    EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    ASSERT_FALSE(app.PrefsMovedAside.isEmpty());
    EXPECT_EQ(readBytes(app.PrefsMovedAside), garbage);
    TestApp again;
    again.ReadPreferences();
    ASSERT_EQ(again.Accounts.size(), 1);
    EXPECT_EQ(again.Accounts[0].Interval, 7);
    EXPECT_EQ(again.Alerts.size(), 1);
    // The garbage had no such key, so its value must come from the last reading that worked. A
    // write that began with an empty document would lose it without a message.
    EXPECT_EQ(again.Prefs->root->GetString(QStringLiteral("Keep")), QStringLiteral("me"));
}

// The pass phrase file changed while the program ran: the next save enciphers the passwords held
// in memory with the pass phrase the file holds now (a new one is made when it is gone); a file
// that holds none leaves the one read before in use.
TEST_F(PrefsFile, ASaveEnciphersWithThePassPhraseTheFileHoldsNow)
{
    const QString folder = m_config + QStringLiteral("/Lumbrel");
    const QString phraseFile = folder + QStringLiteral("/passphrase");
    // A copy of the pass phrase from before the changes, needed later to show that the old one no
    // longer opens the stored field.
    const PassPhrase first = cipher::UserPassPhrase();
    // Gives the raw enciphered text of the first account as it is on disk, read by an App of its
    // own, so app keeps its lists and its document. Without an account the result is an empty
    // string.
    auto storedField = [&] {
        TestApp reader;
        reader.ReadPreferences();
        const auto accounts = prefsfile::DictionaryElements(*reader.Prefs->root, QStringLiteral("Accounts"));
        return accounts.empty() ? QString() : accounts.front()->GetString(QStringLiteral("Wachtwoord"));
    };
    // Loads the pass phrase of a folder or makes one there if it has none. The lambda returns a
    // value, so it cannot use ASSERT; it marks the failure and gives back an empty pass phrase.
    auto phraseIn = [&](const QString& dir) {
        QString error;
        const auto p = cipher::LoadOrCreatePassPhrase(dir, &error);
        EXPECT_TRUE(p.has_value()) << error.toStdString();
        return p.value_or(PassPhrase{});
    };

    TestApp app;
    app.Accounts.append(sampleAccount(1));
    app.WritePreferences();
    ASSERT_EQ(cipher::DecipherPasswordField(storedField(), first), sampleAccount(1).Wachtwoord);

    // Replaced by another setting (as a copy from another computer would).
    const PassPhrase other = phraseIn(m_dir.path() + QStringLiteral("/other"));
    // QFile::copy does not replace an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(phraseFile));
    ASSERT_TRUE(QFile::copy(m_dir.path() + QStringLiteral("/other/passphrase"), phraseFile));
    app.WritePreferences();
    EXPECT_TRUE(app.PrefsWriteError.isEmpty()) << app.PrefsWriteError.toStdString();
    EXPECT_EQ(cipher::DecipherPasswordField(storedField(), other), sampleAccount(1).Wachtwoord);
    // The new pass phrase opening the field is half the proof; the old one giving no value shows
    // that the field was really enciphered anew.
    EXPECT_FALSE(cipher::DecipherPasswordField(storedField(), first).has_value());

    // Gone: a new one is made, as at start, and used.
    ASSERT_TRUE(QFile::remove(phraseFile));
    app.WritePreferences();
    // This has to come before phraseIn, which would itself make a missing file and so hide a save
    // that had made none.
    ASSERT_TRUE(QFileInfo::exists(phraseFile));
    const PassPhrase made = phraseIn(folder);
    EXPECT_EQ(cipher::DecipherPasswordField(storedField(), made), sampleAccount(1).Wachtwoord);

    // Broken: the one in use stays, so the stored password is not lost.
    writeBytes(phraseFile, QByteArrayLiteral("short\n"));
    app.WritePreferences();
    EXPECT_EQ(cipher::DecipherPasswordField(storedField(), made), sampleAccount(1).Wachtwoord);
}
