// The real program end to end: it reads one account and an alert rule from its preference file
// (password enciphered with the user's pass phrase), checks a Dovecot mailbox of this test's own,
// and posts to a notification server that this test runs on a bus of its own: the first
// session's message count, then a message dropped into the mailbox with sender, subject and body,
// and, because the rule's address is in the sender, the sticky alert. The preference file is the
// same afterwards: nothing but the preferences window writes it.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

using pop3test::DovecotMailbox;
using pop3test::makeMessage;
using programtest::pollUntil;

// Every file below a folder with a digest of its content, to tell that nothing changed.
QStringList filesWithDigests(const QString& folder)
{
    QStringList result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(programtest::readFile(path), QCryptographicHash::Sha256).toHex());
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
    REQUIRE_TRAY();
    REQUIRE_PRIVATE_BUS();
    // A notification server of this test's own, recording every post.
    notifytest::FakeNotificationServer server;
    ASSERT_TRUE(server.isServing());

    // A mailbox of this test's own, with one message already there.
    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty()) << "no mailbox could be made";
    ASSERT_FALSE(mailbox.deliver(makeMessage("Someone <someone@example.net>", "Old news", "Seen before the start.\r\n"))
                     .isEmpty());

    // The configuration folder with the user's pass phrase and the preference file.
    programtest::ProgramRun program(*testenv::var("TEST_DISPLAY"));
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    const QString config = program.config();
    QString error;
    const QString account = QStringLiteral("e2e@example.test");
    const QString field = program.encipheredPassword(mailbox.password(), &error);
    ASSERT_FALSE(field.isEmpty()) << error.toStdString();
    const programtest::Account entry{
        .email = account, .port = testenv::pop3Port(), .user = mailbox.user(), .passwordField = field, .interval = 0};
    const QList<programtest::Rule> rules{{.email = QStringLiteral("nobody@elsewhere.example")},
                                         {.email = QStringLiteral("boss@example.org")}};
    ASSERT_FALSE(program
                     .writePreferences(programtest::preferenceText(
                         {entry}, rules, QStringLiteral("\t<key>Kept</key>\n\t<string>as it was</string>\n")))
                     .isEmpty());
    const QStringList configBefore = filesWithDigests(config);

    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();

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
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_EQ(filesWithDigests(config), configBefore);
}

} // namespace
