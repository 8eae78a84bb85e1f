// The real program on the test display against the test Dovecot: after the first check its
// account's item shows the message count, and Check Now with new mail updates it; the item's
// submenu of messages opens from the keyboard and its message item opens the mail application.
// The test uses the display's one tray, so it runs alone.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "cipher/Cipher.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace {

using pop3test::DovecotMailbox;
using pop3test::makeMessage;

template <class F> bool pollUntil(F condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return condition();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray runTool(const QString& display, const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

void keys(const QString& display, const QStringList& names)
{
    runTool(display, QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + names);
}

// The program's icon in the tray's panel, from xwininfo's window tree.
std::optional<QRect> trayIcon(const QString& display)
{
    const QString tree = QString::fromUtf8(
        runTool(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}));
    static const QRegularExpression line(
        QStringLiteral("0x[0-9a-f]+ \"([^\"]*)\":.*?\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    QList<QPair<QString, QRect>> all;
    for (const QString& l : tree.split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch())
            all.append({m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                             m.captured(3).toInt())});
    }
    for (const auto& panel : all) {
        if (panel.first != QLatin1String("panel"))
            continue;
        for (const auto& w : all)
            if (w.first == QLatin1String("Lumbrel") && panel.second.contains(w.second) && w.second.width() > 4)
                return w.second;
    }
    return std::nullopt;
}

} // namespace

TEST(MenuProgram, TheAccountItemShowsTheCountAndItsMessagesOpenTheMailApplication)
{
    REQUIRE_DISPLAY();
    REQUIRE_DOVECOT();
    if (!testenv::var("TEST_TRAY"))
        GTEST_SKIP() << "needs the test tray (TEST_TRAY)";
    const QString display = *testenv::var("TEST_DISPLAY");
    const QString binary = testenv::buildDir() + QStringLiteral("/lumbrel");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
    // A notification server of the test's own tells when a check has ended.
    QString why;
    if (!notifytest::startPrivateSessionBus(&why))
        GTEST_SKIP() << "no private bus: " << why.toStdString();
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());

    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty());
    mailbox.deliver(makeMessage("one@example.net", "first", "1\r\n"));
    mailbox.deliver(makeMessage("two@example.net", "second", "2\r\n"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("config"));
    QString error;
    const auto passPhrase = cipher::LoadOrCreatePassPhrase(config + QStringLiteral("/Lumbrel"), &error);
    ASSERT_TRUE(passPhrase) << error.toStdString();
    const QString account = QStringLiteral("menu@example.test");
    {
        QFile f(config + QStringLiteral("/Lumbrel Voorkeuren.plist"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\">\n<dict>\n\t<key>Accounts</key>\n\t<array>\n"
                               "\t\t<dict>\n"
                               "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
                               "\t\t\t<key>MailServer</key>\n\t\t\t<string>127.0.0.1</string>\n"
                               "\t\t\t<key>Port</key>\n\t\t\t<integer>%2</integer>\n"
                               "\t\t\t<key>SSL</key>\n\t\t\t<false/>\n"
                               "\t\t\t<key>Gebruikersnaam</key>\n\t\t\t<string>%3</string>\n"
                               "\t\t\t<key>Wachtwoord</key>\n\t\t\t<string>%4</string>\n"
                               "\t\t\t<key>Interval</key>\n\t\t\t<integer>60</integer>\n"
                               "\t\t\t<key>Sticky</key>\n\t\t\t<false/>\n"
                               "\t\t\t<key>Geluid</key>\n\t\t\t<integer>-1</integer>\n"
                               "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
                               "\t\t</dict>\n"
                               "\t</array>\n\t<key>Alerts</key>\n\t<array/>\n</dict>\n</plist>\n")
                    .arg(account)
                    .arg(*testenv::var("TEST_POP3_PORT"))
                    .arg(mailbox.user().toHtmlEscaped(), cipher::EncipherPasswordField(mailbox.password(), *passPhrase))
                    .toUtf8());
    }
    // The default mail application: a script that writes down each start.
    const QString started = dir.filePath(QStringLiteral("mail-started"));
    {
        QDir().mkpath(dir.filePath(QStringLiteral("data/applications")));
        QFile script(dir.filePath(QStringLiteral("record-mail")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho started >> '" + started.toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QFile desktop(dir.filePath(QStringLiteral("data/applications/record-mail.desktop")));
        ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.fileName().toUtf8() + " %u\n");
        QFile list(config + QStringLiteral("/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n");
    }

    const QString menuLog = dir.filePath(QStringLiteral("menu.log"));
    QDir(dir.path()).mkpath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), notifytest::privateBusAddress());
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("LUMBREL_TEST_MENU_LOG"), menuLog);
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

    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon(display)).has_value(); }, 20000)) << "no icon docked";
    // Above the fading notification windows, which open 15 pixels below the top of the screen.
    const QPoint at(icon->center().x(), qMin(icon->top() + 6, 10));
    // Opens the menu until it shows the expected account line (the check may still be running);
    // the menu is left open.
    auto openMenuShowing = [&](const QByteArray& line) {
        return pollUntil(
            [&] {
                const qsizetype before = readFile(menuLog).size();
                runTool(display, QStringLiteral("xdotool"),
                        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("1")});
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

    auto posted = [&](const QString& bodyStart) {
        for (const auto& c : notifications.calls())
            if (c.summary == account && c.body.startsWith(bodyStart))
                return true;
        return false;
    };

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

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}
