// The real program end to end: it reads one account and an alert rule from its preference file
// (password enciphered with the user's pass phrase), checks a Dovecot mailbox of this test's own,
// and posts to a notification server that this test runs on a bus of its own: the first
// session's message count, then a message dropped into the mailbox with sender, subject and body,
// and, because the rule's address is in the sender, the sticky alert. The preference file is the
// same afterwards: nothing but the preferences window writes it.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "cipher/Cipher.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using pop3test::DovecotMailbox;
using pop3test::makeMessage;

template <class F> bool pollUntil(F condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString xmlEscaped(const QString& s)
{
    return s.toHtmlEscaped();
}

// Every file below a folder with a digest of its content, to tell that nothing changed.
QStringList filesWithDigests(const QString& folder)
{
    QStringList result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex());
    }
    result.sort();
    return result;
}

QString describe(const QList<notifytest::NotifyCall>& calls)
{
    QString s;
    for (const auto& c : calls)
        s += QStringLiteral("[%1 | %2 | timeout %3]\n").arg(c.summary, c.body).arg(c.timeout);
    return s;
}

TEST(MailEndToEnd, TheProgramReadsItsPreferencesChecksRealMailAndAnnouncesIt)
{
    REQUIRE_DISPLAY();
    REQUIRE_DOVECOT();
    if (!testenv::var("TEST_TRAY"))
        GTEST_SKIP() << "needs the test tray (TEST_TRAY)";
    QString why;
    if (!notifytest::startPrivateSessionBus(&why))
        GTEST_SKIP() << "no private bus: " << why.toStdString();
    const QString binary = testenv::buildDir() + QStringLiteral("/lumbrel");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();

    // A notification server of this test's own, recording every post.
    notifytest::FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());

    // A mailbox of this test's own, with one message already there.
    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty()) << "no mailbox could be made";
    ASSERT_FALSE(mailbox.deliver(makeMessage("Someone <someone@example.net>", "Old news", "Seen before the start.\r\n"))
                     .isEmpty());

    // The configuration folder with the user's pass phrase and the preference file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("config"));
    QString error;
    const auto passPhrase = cipher::LoadOrCreatePassPhrase(config + QStringLiteral("/Lumbrel"), &error);
    ASSERT_TRUE(passPhrase) << error.toStdString();
    const QString account = QStringLiteral("e2e@example.test");
    const QString field = cipher::EncipherPasswordField(mailbox.password(), *passPhrase);
    ASSERT_FALSE(field.isEmpty());
    const QString prefs = config + QStringLiteral("/Lumbrel Voorkeuren.plist");
    {
        QFile f(prefs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Accounts</key>\n"
            "\t<array>\n"
            "\t\t<dict>\n"
            "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
            "\t\t\t<key>MailServer</key>\n\t\t\t<string>127.0.0.1</string>\n"
            "\t\t\t<key>Port</key>\n\t\t\t<integer>%2</integer>\n"
            "\t\t\t<key>SSL</key>\n\t\t\t<false/>\n"
            "\t\t\t<key>Gebruikersnaam</key>\n\t\t\t<string>%3</string>\n"
            "\t\t\t<key>Wachtwoord</key>\n\t\t\t<string>%4</string>\n"
            "\t\t\t<key>Interval</key>\n\t\t\t<integer>0</integer>\n"
            "\t\t\t<key>Sticky</key>\n\t\t\t<false/>\n"
            "\t\t\t<key>Geluid</key>\n\t\t\t<integer>-1</integer>\n"
            "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
            "\t\t</dict>\n"
            "\t</array>\n"
            "\t<key>Alerts</key>\n"
            "\t<array>\n"
            "\t\t<dict>\n"
            "\t\t\t<key>Email</key>\n\t\t\t<string>nobody@elsewhere.example</string>\n"
            "\t\t\t<key>Geluid</key>\n\t\t\t<integer>-1</integer>\n"
            "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
            "\t\t</dict>\n"
            "\t\t<dict>\n"
            "\t\t\t<key>Email</key>\n\t\t\t<string>boss@example.org</string>\n"
            "\t\t\t<key>Geluid</key>\n\t\t\t<integer>-1</integer>\n"
            "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
            "\t\t</dict>\n"
            "\t</array>\n"
            "\t<key>Kept</key>\n\t<string>as it was</string>\n"
            "</dict>\n"
            "</plist>\n")
                                 .arg(account)
                                 .arg(*testenv::var("TEST_POP3_PORT"))
                                 .arg(xmlEscaped(mailbox.user()), xmlEscaped(field));
        f.write(text.toUtf8());
    }
    const QStringList configBefore = filesWithDigests(config);

    QDir(dir.path()).mkpath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), *testenv::var("TEST_DISPLAY"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), notifytest::privateBusAddress());
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(binary, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stopAtEnd{program};

    auto find = [&](const std::function<bool(const notifytest::NotifyCall&)>& match) -> int {
        const auto calls = server.calls();
        for (int i = 0; i < calls.size(); ++i)
            if (match(calls[i]))
                return i;
        return -1;
    };

    // The first session only counts: one message on the server.
    const auto countPost = [&](const notifytest::NotifyCall& c) {
        return c.summary == account && c.body == QStringLiteral("1 bericht op server.");
    };
    ASSERT_TRUE(pollUntil([&] { return find(countPost) >= 0; }, 30000)) << describe(server.calls()).toStdString();
    EXPECT_EQ(find([](const notifytest::NotifyCall& c) { return c.body.contains(QStringLiteral("Old news")); }), -1)
        << "the message that was there at the start was announced";

    // A new message from the rule's sender: at the next clock tick (interval 0) it is announced,
    // then the sticky alert follows.
    ASSERT_FALSE(mailbox.deliver(makeMessage("Big Boss <boss@example.org>", "Quarterly numbers",
                                             "Hello team,\r\nthe numbers are in.\r\n"))
                     .isEmpty());
    const auto newMailPost = [&](const notifytest::NotifyCall& c) {
        return c.summary == account && c.body.startsWith(QStringLiteral("Van: Big Boss\nOnd: Quarterly numbers\n"));
    };
    const auto alertPost = [&](const notifytest::NotifyCall& c) {
        return c.summary == account && c.body == QStringLiteral("Van: Big Boss\nOnd: Quarterly numbers");
    };
    ASSERT_TRUE(pollUntil([&] { return find(alertPost) >= 0; }, 40000)) << describe(server.calls()).toStdString();
    const int mailAt = find(newMailPost);
    const int alertAt = find(alertPost);
    ASSERT_GE(mailAt, 0) << describe(server.calls()).toStdString();
    const auto calls = server.calls();
    EXPECT_LT(mailAt, alertAt) << "the alert comes after the new-mail notification";
    EXPECT_TRUE(calls[mailAt].body.contains(QStringLiteral("Hello team,"))) << calls[mailAt].body.toStdString();
    EXPECT_TRUE(calls[mailAt].body.contains(QStringLiteral("the numbers are in."))) << calls[mailAt].body.toStdString();
    EXPECT_EQ(calls[mailAt].timeout, -1) << "the account's notifications are not sticky";
    EXPECT_EQ(calls[alertAt].timeout, 0) << "the alert is sticky";
    int alerts = 0;
    for (const auto& c : calls)
        alerts += alertPost(c);
    EXPECT_EQ(alerts, 1) << "only the matching rule alerts";
    EXPECT_EQ(find([](const notifytest::NotifyCall& c) { return c.body.contains(QStringLiteral("Account: ")); }), -1)
        << "a server error was reported: " << describe(calls).toStdString();

    // Quit: the preference file and everything beside it are as they were.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(filesWithDigests(config), configBefore);
}

} // namespace
