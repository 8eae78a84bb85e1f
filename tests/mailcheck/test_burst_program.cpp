// A burst of new mail through the real program and a notification service that takes its time:
// every message is announced or counted in one summary, a check posts a bounded number of
// notices, and a sender that matches an alert rule among the counted ones makes the summary
// sticky. The account has the interval 0, so it is due at every tick of the program's
// 15-second clock; the test's own POP3 server holds the mail.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using programtest::pollUntil;

namespace {

// Puts the program on the test's private bus; the scripted server's password as the program's
// preference file stores it (empty, with a failure, when that cannot be made).
QString passwordFieldOnPrivateBus(programtest::ProgramRun& program, const pop3test::ScriptedServer& server)
{
    if (!program.isValid()) {
        ADD_FAILURE() << "no folder for the program";
        return {};
    }
    program.useBus(notifytest::privateBusAddress());
    QString error;
    const QString field = program.encipheredPassword(server.pass, &error);
    if (field.isEmpty())
        ADD_FAILURE() << error.toStdString();
    return field;
}

} // namespace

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
    const QString field = passwordFieldOnPrivateBus(program, server);
    ASSERT_FALSE(field.isEmpty());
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

// Quitting while notices wait for the notification service: the waiting ones go out first and
// the stopped notice last, within the quit's bound (App::kQuitPostWaitMs, 2 s); with a service
// too slow for that, the program still ends at the bound, and standard error names how many did
// not go out. Either way every notice is accounted for. Before, a quit gave the waiting posts
// 1 s, the stopped notice never came after a burst, and nothing said what was lost. Twenty
// accounts end their first check at once: the start notice, twenty counts and the stopped notice.
TEST(BurstProgram, AQuitSendsTheWaitingNoticesFirstOrNamesWhatWasLeft)
{
    REQUIRE_DISPLAY();
    REQUIRE_TRAY();
    REQUIRE_PRIVATE_BUS();
    struct Case {
        const char* what;
        int answerMs;   // how long the service takes for each post
        bool allOut;
    };
    const Case cases[] = {
        {"a quick service: everything arrives, the stopped notice last", 5, true},
        {"a slow service: the quit ends at its bound and names what was left", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notifytest::FakeNotificationServer notifications;
        ASSERT_TRUE(notifications.isServing());
        notifications.setAnswerDelay(c.answerMs);
        pop3test::ScriptedServer server;
        for (int i = 1; i <= 3; ++i)
            server.messages.append(pop3test::makeMessage("someone@example.net", "old", "there at the start\r\n"));

        programtest::ProgramRun program(*testenv::var("TEST_DISPLAY"));
        const QString field = passwordFieldOnPrivateBus(program, server);
        ASSERT_FALSE(field.isEmpty());
        const int accounts = 20;
        QList<programtest::Account> entries;
        for (int i = 0; i < accounts; ++i)
            entries.append({.email = QStringLiteral("a%1@example.test").arg(i),
                            .port = server.port(),
                            .user = server.user,
                            .passwordField = field});
        ASSERT_FALSE(program.writePreferences(programtest::preferenceText(entries, {})).isEmpty());
        const QString errors = program.path(QStringLiteral("stderr.txt"));
        program.setStandardErrorFile(errors);
        ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();
        // Every account's first check has ended (its count notice is posted) when the server has
        // seen the connection closed.
        ASSERT_TRUE(pollUntil([&] { return server.closedByClient >= accounts; }, 30000)) << server.closedByClient;

        QElapsedTimer quitting;
        quitting.start();
        ASSERT_TRUE(program.stop(10000));
        const qint64 quitMs = quitting.elapsed();
        EXPECT_EQ(program.process().exitCode(), 0);
        // A question after the program's last post: the service has taken that post when it answers.
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("GetCapabilities"));
        QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);

        const QList<notifytest::NotifyCall> calls = notifications.calls();
        const QString stopped = QStringLiteral("lumbrel gestopt");
        int counts = 0, stops = 0;
        for (const notifytest::NotifyCall& call : calls) {
            counts += call.body == QLatin1String("3 berichten op server.");
            stops += call.body == stopped;
        }
        const QString text = QString::fromUtf8(programtest::readFile(errors));
        const QRegularExpression leftLine(QStringLiteral("(\\d+) notifications did not go out to the notification "
                                                         "service before the end"));
        const QRegularExpressionMatch left = leftLine.match(text);
        const int notOut = left.hasMatch() ? left.captured(1).toInt() : 0;
        EXPECT_EQ(calls.size() + notOut, 1 + accounts + 1) << text.toStdString();
        EXPECT_EQ(counts + stops + notOut, accounts + 1) << text.toStdString();
        EXPECT_LT(quitMs, 2000 + 3000) << "the quit was held past its bound";
        if (c.allOut) {
            EXPECT_EQ(notOut, 0) << text.toStdString();
            ASSERT_FALSE(calls.isEmpty());
            EXPECT_EQ(calls.last().body, stopped);
        } else {
            EXPECT_GT(notOut, 0) << "the slow service took every post within the bound";
            EXPECT_EQ(stops, 0) << "the stopped notice went before the ones waiting";
        }
    }
}
