// The real program plays the sounds of a new message: its account's built-in sound and, for the
// matching alert rule, a personal sound file stored in shell form (a folder and a name with
// blanks and parentheses, escaped). Both tones are found in a recording of the test's audio
// sink; a rule that does not match plays nothing. The sink is shared with tests running at the
// same time, so only this test's own tone may be checked for absence.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "SinkRecording.h"
#include "cipher/Cipher.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using pop3test::DovecotMailbox;
using pop3test::makeMessage;
using sinktest::SinkRecorder;
using sinktest::strongestShare;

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

// A 16-bit mono WAV of a sine tone.
QByteArray toneWave(double frequency, double seconds)
{
    const int count = int(44100 * seconds);
    QByteArray data(count * 2, '\0');
    for (int i = 0; i < count; ++i) {
        const double envelope = std::min({1.0, i / 200.0, (count - i) / 1300.0});
        qToLittleEndian<qint16>(qint16(std::lround(0.5 * 32767 * envelope * std::sin(2 * M_PI * frequency * i / 44100))),
                                data.data() + 2 * i);
    }
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(1, fmt.data());
    qToLittleEndian<quint16>(1, fmt.data() + 2);
    qToLittleEndian<quint32>(44100, fmt.data() + 4);
    qToLittleEndian<quint32>(44100 * 2, fmt.data() + 8);
    qToLittleEndian<quint16>(2, fmt.data() + 12);
    qToLittleEndian<quint16>(16, fmt.data() + 14);
    const QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + "data" + le32(data.size()) + data;
    return "RIFF" + le32(body.size()) + body;
}

QString ruleXml(const QString& email, int sound, const QString& file)
{
    return QStringLiteral("\t\t<dict>\n"
                          "\t\t\t<key>Email</key>\n\t\t\t<string>%1</string>\n"
                          "\t\t\t<key>Geluid</key>\n\t\t\t<integer>%2</integer>\n"
                          "\t\t\t<key>SoundFile</key>\n\t\t\t<string>%3</string>\n"
                          "\t\t</dict>\n")
        .arg(email.toHtmlEscaped())
        .arg(sound)
        .arg(file.toHtmlEscaped());
}

} // namespace

TEST(SoundProgram, ANewMessagePlaysTheAccountsSoundAndTheMatchingRulesPersonalFile)
{
    REQUIRE_DISPLAY();
    REQUIRE_DOVECOT();
    REQUIRE_PULSE();
    if (!testenv::var("TEST_TRAY"))
        GTEST_SKIP() << "needs the test tray (TEST_TRAY)";
    QString why;
    if (!notifytest::startPrivateSessionBus(&why))
        GTEST_SKIP() << "no private bus: " << why.toStdString();
    const QString binary = testenv::buildDir() + QStringLiteral("/lumbrel");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());

    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty());
    ASSERT_FALSE(mailbox.deliver(makeMessage("someone@example.net", "old", "seen at the start\r\n")).isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The rule's own sound: a 2 kHz tone in a folder and file whose names need escapes.
    QDir(dir.path()).mkpath(QStringLiteral("My Sounds"));
    {
        QFile f(dir.filePath(QStringLiteral("My Sounds/bell (2).wav")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toneWave(2000, 0.8));
    }
    // The sound of a rule that does not match: a tone no other test plays.
    const QString other = dir.filePath(QStringLiteral("other tone.wav"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toneWave(2600, 0.8));
    }
    QString escapedFolder = dir.path();
    escapedFolder.replace(QLatin1Char(' '), QStringLiteral("\\ "));
    const QString stored = escapedFolder + QStringLiteral("/My\\ Sounds/bell\\ \\(2\\).wav");

    const QString config = dir.filePath(QStringLiteral("config"));
    QString error;
    const auto passPhrase = cipher::LoadOrCreatePassPhrase(config + QStringLiteral("/Lumbrel"), &error);
    ASSERT_TRUE(passPhrase) << error.toStdString();
    const QString account = QStringLiteral("sound@example.test");
    {
        QFile f(config + QStringLiteral("/Lumbrel Voorkeuren.plist"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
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
                           "\t\t\t<key>Geluid</key>\n\t\t\t<integer>11</integer>\n"
                           "\t\t\t<key>SoundFile</key>\n\t\t\t<string></string>\n"
                           "\t\t</dict>\n"
                           "\t</array>\n"
                           "\t<key>Alerts</key>\n"
                           "\t<array>\n")
                .arg(account)
                .arg(*testenv::var("TEST_POP3_PORT"))
                .arg(mailbox.user().toHtmlEscaped(), cipher::EncipherPasswordField(mailbox.password(), *passPhrase))
            + ruleXml(QStringLiteral("nobody@elsewhere.example"), 14, other)   // no match
            + ruleXml(QStringLiteral("boss@example.org"), 14, stored)
            + QStringLiteral("\t</array>\n</dict>\n</plist>\n");
        f.write(text.toUtf8());
    }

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

    auto posted = [&](const QString& bodyStart) {
        for (const auto& c : notifications.calls())
            if (c.summary == account && c.body.startsWith(bodyStart))
                return true;
        return false;
    };
    // The first session learns the message that is there.
    ASSERT_TRUE(pollUntil([&] { return posted(QStringLiteral("1 bericht op server.")); }, 30000));

    SinkRecorder recorder(dir.filePath(QStringLiteral("sink.raw")));
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(pollUntil([&] { return recorder.bytes() >= 44100; }, 10000)) << "nothing recorded";

    // A new message from the rule's sender, announced at the next clock tick.
    ASSERT_FALSE(mailbox.deliver(makeMessage("Big Boss <boss@example.org>", "listen", "two sounds\r\n")).isEmpty());
    ASSERT_TRUE(pollUntil([&] { return posted(QStringLiteral("Van: Big Boss\nOnd: listen")); }, 40000));
    // Both tones reach the sink (they overlap, so each has at least a part of the energy).
    const bool heard = pollUntil(
        [&] {
            const auto samples = recorder.samples();
            return strongestShare(samples, 1046.5) > 0.3 && strongestShare(samples, 2000) > 0.3;
        },
        15000);
    // Wait until the personal sound has surely ended before looking at the whole recording.
    const qint64 after = recorder.bytes();
    pollUntil([&] { return recorder.bytes() >= after + 2 * 44100; }, 5000);
    const auto samples = recorder.samples();
    EXPECT_TRUE(heard) << "account tone " << strongestShare(samples, 1046.5) << ", rule's file "
                       << strongestShare(samples, 2000) << " in " << samples.size() << " samples";
    EXPECT_LT(strongestShare(samples, 2600), 0.1) << "the rule that does not match played its sound";

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}
