// The real program on the test display against the test Dovecot: after the first check its
// account's item shows the message count, and Check Now with new mail updates it; the item's
// submenu of messages opens from the keyboard and its message item opens the mail application.
// The test uses the display's one tray, so it runs alone.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using pop3test::DovecotMailbox;
using pop3test::makeMessage;
using programtest::keys;
using programtest::pollUntil;
using programtest::readFile;

TEST(MenuProgram, TheAccountItemShowsTheCountAndItsMessagesOpenTheMailApplication)
{
    REQUIRE_DISPLAY();
    REQUIRE_DOVECOT();
    REQUIRE_TRAY();
    const QString display = *testenv::var("TEST_DISPLAY");
    // A notification server of the test's own tells when a check has ended.
    REQUIRE_PRIVATE_BUS();
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());

    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty());
    mailbox.deliver(makeMessage("one@example.net", "first", "1\r\n"));
    mailbox.deliver(makeMessage("two@example.net", "second", "2\r\n"));

    programtest::ProgramRun program(display);
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    program.logMenus();
    const QString menuLog = program.menuLog();
    QString error;
    const QString field = program.encipheredPassword(mailbox.password(), &error);
    ASSERT_FALSE(field.isEmpty()) << error.toStdString();
    const QString account = QStringLiteral("menu@example.test");
    const programtest::Account entry{
        .email = account, .port = testenv::pop3Port(), .user = mailbox.user(), .passwordField = field};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText({entry}, {})).isEmpty());
    // The default mail application: a script that writes down each start.
    const QString started = program.path(QStringLiteral("mail-started"));
    ASSERT_TRUE(program.setMailApplication("#!/bin/sh\necho started >> '" + started.toUtf8() + "'\n"));

    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = programtest::trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    // Above the fading notification windows, which open 15 pixels below the top of the screen.
    const QPoint at = programtest::clickPoint(*icon);
    // Opens the menu until it shows the expected account line (the check may still be running);
    // the menu is left open.
    auto openMenuShowing = [&](const QByteArray& line) {
        return pollUntil(
            [&] {
                const qsizetype before = readFile(menuLog).size();
                programtest::click(display, at, 1);
                // A click that comes while the last menu is still closing is lost: try again.
                if (!pollUntil([&] { return readFile(menuLog).size() > before; }, 1500))
                    return false;
                const QByteArray shown = readFile(menuLog).mid(before);
                if (shown.contains("\n" + line + "\n"))
                    return true;
                keys(display, {QStringLiteral("Escape")});
                return false;
            },
            30000);
    };
    const QByteArray tail = "-\nPreferences...\n-\nQuit Lumbrel\n\n";

    auto posted = [&](const QString& bodyStart) { return notifications.posted(account, bodyStart); };

    // The first check counted two messages.
    ASSERT_TRUE(pollUntil([&] { return posted(QStringLiteral("2 berichten op server.")); }, 30000));
    ASSERT_TRUE(openMenuShowing(account.toUtf8() + " (2)")) << readFile(menuLog).toStdString();
    EXPECT_TRUE(readFile(menuLog).endsWith("About Lumbrel...\n-\nCheck Now\n-\n" + account.toUtf8() + " (2)\n" + tail))
        << readFile(menuLog).toStdString();
    // Its submenu (message 2; message 1 ended the walk) opens to the right of the account's item;
    // choosing the message starts the mail application. (Down in a submenu of one item stays on
    // it; without a submenu it would go on to Preferences.)
    keys(display, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right"),
                   QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(pollUntil([&] { return readFile(started) == "started\n"; }, 10000)) << readFile(started).toStdString();

    // New mail, then Check Now (the second item): the count follows.
    mailbox.deliver(makeMessage("three@example.net", "third", "3\r\n"));
    ASSERT_TRUE(openMenuShowing(account.toUtf8() + " (2)"));
    keys(display, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(pollUntil([&] { return posted(QStringLiteral("Van: three@example.net")); }, 30000));
    ASSERT_TRUE(openMenuShowing(account.toUtf8() + " (3)")) << readFile(menuLog).toStdString();
    // The new submenu (message 3; message 2 was seen) works as well.
    keys(display, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right"),
                   QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(pollUntil([&] { return readFile(started) == "started\nstarted\n"; }, 10000))
        << readFile(started).toStdString();

    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}
