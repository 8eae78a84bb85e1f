// The real program plays the sounds of a new message: its account's built-in sound and, for the
// matching alert rule, a personal sound file stored in shell form (a folder and a name with
// blanks and parentheses, escaped). Both tones are found in a recording of the test's audio
// sink; a rule that does not match plays nothing. The sink is shared with tests running at the
// same time, so only this test's own tone may be checked for absence.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "SinkRecording.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using pop3test::DovecotMailbox;
using pop3test::makeMessage;
using sinktest::SinkRecorder;
using programtest::pollUntil;
using sinktest::strongestShare;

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

} // namespace

TEST(SoundProgram, ANewMessagePlaysTheAccountsSoundAndTheMatchingRulesPersonalFile)
{
    REQUIRE_DISPLAY();
    REQUIRE_DOVECOT();
    REQUIRE_PULSE();
    REQUIRE_TRAY();
    REQUIRE_PRIVATE_BUS();
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());

    const DovecotMailbox mailbox = DovecotMailbox::create();
    ASSERT_FALSE(mailbox.user().isEmpty());
    ASSERT_FALSE(mailbox.deliver(makeMessage("someone@example.net", "old", "seen at the start\r\n")).isEmpty());

    programtest::ProgramRun program(*testenv::var("TEST_DISPLAY"));
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    // The rule's own sound: a 2 kHz tone in a folder and file whose names need escapes.
    QDir().mkpath(program.path(QStringLiteral("My Sounds")));
    {
        QFile f(program.path(QStringLiteral("My Sounds/bell (2).wav")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toneWave(2000, 0.8));
    }
    // The sound of a rule that does not match: a tone no other test plays.
    const QString other = program.path(QStringLiteral("other tone.wav"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toneWave(2600, 0.8));
    }
    QString escapedFolder = program.folder();
    escapedFolder.replace(QLatin1Char(' '), QStringLiteral("\\ "));
    const QString stored = escapedFolder + QStringLiteral("/My\\ Sounds/bell\\ \\(2\\).wav");

    QString error;
    const QString field = program.encipheredPassword(mailbox.password(), &error);
    ASSERT_FALSE(field.isEmpty()) << error.toStdString();
    const QString account = QStringLiteral("sound@example.test");
    const programtest::Account entry{.email = account,
                                     .port = testenv::pop3Port(),
                                     .user = mailbox.user(),
                                     .passwordField = field,
                                     .interval = 0,
                                     .sound = 11};
    const QList<programtest::Rule> rules{
        {.email = QStringLiteral("nobody@elsewhere.example"), .sound = 14, .soundFile = other},   // no match
        {.email = QStringLiteral("boss@example.org"), .sound = 14, .soundFile = stored}};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText({entry}, rules)).isEmpty());

    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();

    auto posted = [&](const QString& bodyStart) { return notifications.posted(account, bodyStart); };
    // The first session learns the message that is there.
    ASSERT_TRUE(pollUntil([&] { return posted(QStringLiteral("1 bericht op server.")); }, 30000));

    SinkRecorder recorder(program.path(QStringLiteral("sink.raw")));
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

    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}
