// The preference file's key table on real files, through the store alone (no application
// object): every field goes out and comes back, a missing key reads as its default, and the
// keys stand in the file in their writing order.
#include "cipher/Cipher.h"
#include "core/Outside.h"
#include "prefstore/Preferences.h"
#include "prefstore/plist.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class KeyTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        rb::resetOutside();
        rb::outside().passPhrase = std::make_shared<PassPhrase>(
            PassPhrase{QStringLiteral("Kq3vZ8pLm2Tn7Xw4"), QByteArray("0123456789abcdef")});
    }
    void TearDown() override
    {
        rb::resetOutside();
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }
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

Account sampleAccount(int n)
{
    Account a;
    a.Email = QStringLiteral("ann%1@x.nl").arg(n);
    a.MailServer = QStringLiteral("pop%1.x.nl").arg(n);
    a.Gebruikersnaam = QStringLiteral("ann%1").arg(n);
    a.Wachtwoord = QStringLiteral("geheim %1").arg(n);
    a.Interval = 30 + n;
    a.Sticky = n % 2 == 0;   // both values, neither only the default
    a.Geluid = 12 + n;
    a.SoundFile = QStringLiteral("/home/ann/sound%1.wav").arg(n);
    a.SSL = n % 2 == 1;
    a.Port = 995 + n;
    return a;
}

} // namespace

TEST_F(KeyTable, EveryFieldGoesOutAndComesBack)
{
    const QList<Account> accounts = {sampleAccount(1), sampleAccount(2)};
    const QList<Alert> alerts = {{QStringLiteral("boss@x.nl"), 7, QStringLiteral("/s/boss.wav")},
                                 {QStringLiteral("@lists.x.nl"), 0, QString()}};
    std::shared_ptr<plist> written;
    EXPECT_EQ(prefsfile::WritePreferences(written, accounts, alerts).error, QString());

    std::shared_ptr<plist> read;
    QList<Account> accountsBack;
    QList<Alert> alertsBack;
    prefsfile::ReadPreferences(read, accountsBack, alertsBack);
    ASSERT_EQ(accountsBack.size(), accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(i);
        const Account& a = accounts.at(i);
        const Account& b = accountsBack.at(i);
        EXPECT_EQ(b.Email, a.Email);
        EXPECT_EQ(b.MailServer, a.MailServer);
        EXPECT_EQ(b.Gebruikersnaam, a.Gebruikersnaam);
        EXPECT_EQ(b.Wachtwoord, a.Wachtwoord);
        EXPECT_EQ(b.Interval, a.Interval);
        EXPECT_EQ(b.Sticky, a.Sticky);
        EXPECT_EQ(b.Geluid, a.Geluid);
        EXPECT_EQ(b.SoundFile, a.SoundFile);
        EXPECT_EQ(b.SSL, a.SSL);
        EXPECT_EQ(b.Port, a.Port);
    }
    ASSERT_EQ(alertsBack.size(), alerts.size());
    for (qsizetype i = 0; i < alerts.size(); ++i) {
        EXPECT_EQ(alertsBack.at(i).Email, alerts.at(i).Email);
        EXPECT_EQ(alertsBack.at(i).Geluid, alerts.at(i).Geluid);
        EXPECT_EQ(alertsBack.at(i).SoundFile, alerts.at(i).SoundFile);
    }
}

TEST_F(KeyTable, KeysStandInTheFileInTheirWritingOrder)
{
    std::shared_ptr<plist> written;
    ASSERT_EQ(prefsfile::WritePreferences(written, {sampleAccount(1)}, {{QStringLiteral("a@b"), 1, QString()}}).error,
              QString());
    QFile f(prefsfile::PreferenceFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const QList<QByteArray> order = {"<key>Accounts</key>", "<key>Email</key>", "<key>MailServer</key>",
                                     "<key>Port</key>", "<key>SSL</key>", "<key>Gebruikersnaam</key>",
                                     "<key>Wachtwoord</key>", "<key>Interval</key>", "<key>Sticky</key>",
                                     "<key>Geluid</key>", "<key>SoundFile</key>", "<key>Alerts</key>",
                                     "<key>Email</key>", "<key>Geluid</key>", "<key>SoundFile</key>"};
    qsizetype at = 0;
    for (const QByteArray& key : order) {
        const qsizetype found = text.indexOf(key, at);
        ASSERT_GE(found, 0) << key.constData() << " after byte " << at << " in\n" << text.constData();
        at = found + key.size();
    }
}

TEST_F(KeyTable, AMissingKeyReadsAsItsDefault)
{
    putFile("<key>Accounts</key>\n<array>\n<dict/>\n</array>\n<key>Alerts</key>\n<array>\n<dict/>\n</array>\n");
    std::shared_ptr<plist> read;
    QList<Account> accounts;
    QList<Alert> alerts;
    prefsfile::ReadPreferences(read, accounts, alerts);
    ASSERT_EQ(accounts.size(), 1);
    const Account& a = accounts.first();
    EXPECT_EQ(a.Email, QString());
    EXPECT_EQ(a.MailServer, QString());
    EXPECT_EQ(a.Gebruikersnaam, QString());
    EXPECT_EQ(a.Wachtwoord, QString());
    EXPECT_EQ(a.SoundFile, QString());
    EXPECT_EQ(a.Port, 110);
    EXPECT_FALSE(a.SSL);
    EXPECT_EQ(a.Interval, 0);
    EXPECT_TRUE(a.Sticky);
    EXPECT_EQ(a.Geluid, -1);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().Email, QString());
    EXPECT_EQ(alerts.first().Geluid, -1);
    EXPECT_EQ(alerts.first().SoundFile, QString());
}
