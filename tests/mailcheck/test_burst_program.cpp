// A burst of new mail through the real program and a notification service that takes its time:
// every message is announced or counted in one summary, a check posts a bounded number of
// notices, and a sender that matches an alert rule among the counted ones makes the summary
// sticky. The account has the interval 0, so it is due at every tick of the program's
// 15-second clock; the test's own POP3 server holds the mail.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using programtest::pollUntil;

TEST(BurstProgram, ThreeHundredNewMessagesAreAnnouncedOrCountedInABoundedNumberOfNotices)
{
    REQUIRE_DISPLAY();
    REQUIRE_TRAY();
    REQUIRE_PRIVATE_BUS();
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());
    notifications.setAnswerDelay(30);

    pop3test::ScriptedServer server;
    server.messages = {pop3test::makeMessage("someone@example.net", "old", "there at the start\r\n")};

    programtest::ProgramRun program(*testenv::var("TEST_DISPLAY"));
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    QString error;
    const QString field = program.encipheredPassword(server.pass, &error);
    ASSERT_FALSE(field.isEmpty()) << error.toStdString();
    const QString account = QStringLiteral("burst@example.test");
    const programtest::Account entry{.email = account,
                                     .port = server.port(),
                                     .user = server.user,
                                     .passwordField = field,
                                     .interval = 0};
    const programtest::Rule rule{.email = QStringLiteral("special@example.net")};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText({entry}, {rule})).isEmpty());
    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();
    ASSERT_TRUE(pollUntil([&] { return notifications.posted(account, QStringLiteral("1 bericht op server.")); }, 30000));
    const qsizetype before = notifications.calls().size();

    // 300 new messages; one old enough among them to be counted rather than announced comes
    // from a sender an alert rule names.
    for (int i = 2; i <= 301; ++i) {
        const QByteArray from = i == 100 ? QByteArray("special@example.net") : "sender" + QByteArray::number(i) + "@example.net";
        server.messages.append(pop3test::makeMessage(from, "burst " + QByteArray::number(i), "line\r\n"));
    }
    const QString summaryStart = QStringLiteral("290 nieuwe berichten meer.");
    ASSERT_TRUE(pollUntil([&] { return notifications.posted(account, summaryStart); }, 60000))
        << notifications.calls().size() - before << " notices after the burst";
    // Let a further tick pass: it finds nothing new and must post nothing.
    const int stats = int(server.commands.count("STAT"));
    ASSERT_TRUE(pollUntil([&] { return server.commands.count("STAT") > stats; }, 25000));

    const QList<notifytest::NotifyCall> calls = notifications.calls().mid(before);
    EXPECT_LE(calls.size(), 25);
    QStringList announced;
    notifytest::NotifyCall summary;
    for (const notifytest::NotifyCall& c : calls) {
        if (c.body.startsWith(summaryStart))
            summary = c;
        else if (c.summary == account)
            announced << c.body;
    }
    // The ten newest have their own notice, the other 290 are counted, the rule's match among them.
    EXPECT_EQ(announced.size(), 10) << announced.join(QLatin1Char('|')).toStdString();
    for (int i = 292; i <= 301; ++i)
        EXPECT_TRUE(announced.join(QLatin1Char('\n')).contains(QStringLiteral("burst %1").arg(i))) << i;
    EXPECT_TRUE(summary.body.contains(QStringLiteral("1 daarvan voor Alerts."))) << summary.body.toStdString();
    EXPECT_EQ(summary.timeout, 0) << "a summary with an alert match stays on the screen";

    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}
