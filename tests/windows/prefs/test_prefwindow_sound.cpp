// The sound pop-ups of the preferences window through the real sound output, recorded on the
// test's PulseAudio null sink: built-in sound 1 and personal sounds of several lengths, chosen
// in the window, are each heard to their end.
#include "PrefWindowTestKit.h"
#include "SinkRecording.h"
#include "support/HeardTone.h"

#include "resources/BuiltinResources.h"
#include "support/TestEnv.h"
#include "ui/PopupMenu.h"
#include "ui/SoundOutput.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>


using namespace prefwindowtest;

namespace {

// The length of a 16-bit mono WAV file's samples, in seconds (0 when it is none).
double waveSeconds(const QString& path)
{
    QFile f(path);
    const QByteArray d = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    const qsizetype data = d.indexOf("data");
    if (data < 0 || data + 8 > d.size())
        return 0;
    return qFromLittleEndian<quint32>(d.constData() + data + 4) / 2.0 / 44100.0;
}

// Lets the event loop run until the output has let every sound go, or the time is up.
bool waitForSilence(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (rb::MediaSoundOutput::playingCount() > 0 && !deadline.hasExpired())
        QTest::qWait(20);
    return rb::MediaSoundOutput::playingCount() == 0;
}

class PrefWindowSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PULSE();
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            GTEST_SKIP() << "needs parec and sox";
        rb::resetOutside();   // the real output
        dialog = scriptDialog();
        host = std::make_unique<FakeHost>();
    }
    void TearDown() override
    {
        closeAndDestroy();
        rb::MediaSoundOutput::stopAll();
        rb::resetOutside();
        host.reset();
    }
    // A tone made with sox: 16-bit mono at 44.1 kHz.
    QString tone(double seconds, int frequency)
    {
        const QString path = dir.filePath(QStringLiteral("tone %1 s.wav").arg(seconds));
        QProcess sox;
        sox.start(QStringLiteral("sox"), {"-n", "-r", "44100", "-b", "16", "-c", "1", path, "synth",
                                          QString::number(seconds), "sine", QString::number(frequency), "vol", "0.5"});
        sox.waitForFinished(10000);
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeHost> host;
    std::shared_ptr<DialogScript> dialog;
};

} // namespace

TEST_F(PrefWindowSound, EverySoundChosenInTheWindowIsHeardToItsEnd)
{
    PrefWindow* w = PrefWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 2000));
    struct Case {
        QString what;
        int row;             // of the account form's sound pop-up
        QString file;        // the dialog's answer for "Personal"
        int frequency;
        double seconds;
    };
    const QString builtin = QStringLiteral(LUMBREL_BUILD_DIR "/Resources/Geluid01.wav");
    const Case cases[] = {
        {"built-in sound 1", 2, {}, 880, waveSeconds(builtin)},
        {"personal 0.25 s", 15, tone(0.25, 1320), 1320, 0.25},
        {"personal 0.5 s", 15, tone(0.5, 990), 990, 0.5},
        {"personal 1.0 s", 15, tone(1.0, 770), 770, 1.0},
    };
    rb::ComboBox* geluid = w->popup("Geluid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        ASSERT_GT(c.seconds, 0.2);
        // A fresh sound server may drop the first stream it records, and a stray sound of
        // another program may cover a stretch: the best of three hearings counts.
        double best = 0;
        for (int attempt = 0; attempt < 3 && best < 0.9 * c.seconds; ++attempt) {
            sinktest::SinkRecorder recorder(dir.filePath(QStringLiteral("sink-%1.raw").arg(attempt)));
            ASSERT_TRUE(recorder.started());
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.bytes() > 4410; }, 5000)) << "nothing recorded";
            geluid->setListIndex(0);
            dialog->answer = c.file;
            geluid->setListIndex(c.row);
            settle();
            EXPECT_TRUE(waitForSilence(15000)) << "the sound was not let go";
            const qint64 after = recorder.bytes();
            // A little more, for what is still on its way through the server.
            (void)QTest::qWaitFor([&] { return recorder.bytes() > after + 2 * 44100 / 2; }, 3000);
            best = std::max(best, heardtone::secondsHeard(recorder.samples(), c.frequency));
        }
        std::fprintf(stderr, "%s: %.2f of %.2f s heard\n", qPrintable(c.what), best, c.seconds);
        EXPECT_GE(best, 0.9 * c.seconds) << "heard " << best << " s of " << c.seconds << " s";
    }
}

// A long personal sound chosen in the window is heard until another sound is chosen, and again
// until the window closes: each time the sink goes quiet at once, though the sound had many
// seconds left.
TEST_F(PrefWindowSound, ALongPreviewStopsWhenAnotherSoundIsChosenAndWhenTheWindowCloses)
{
    PrefWindow* w = PrefWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 2000));
    constexpr int frequency = 700;
    const QString longTone = tone(20, frequency);
    sinktest::SinkRecorder recorder(dir.filePath(QStringLiteral("sink.raw")));
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.bytes() > 4410; }, 5000)) << "nothing recorded";
    // The tone's share in what was recorded from a sample on.
    const auto toneFrom = [&](qsizetype sample) {
        return sinktest::strongestShare(recorder.samples().mid(sample), frequency);
    };
    rb::ComboBox* geluid = w->popup("Geluid");
    const struct {
        const char* what;
        std::function<void()> stop;
    } steps[] = {
        {"another sound chosen", [&] { geluid->setListIndex(0); }},
        {"the window closed", [&] { w->Close(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const qsizetype start = recorder.bytes() / 2;
        dialog->answer = longTone;
        geluid->setListIndex(15);
        settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return toneFrom(start) > 0.5; }, 8000)) << "the long sound was not heard";
        step.stop();
        const qsizetype stopped = recorder.bytes() / 2;
        EXPECT_TRUE(waitForSilence(3000)) << "the preview was not let go";
        // What the sound server still held when it stopped has played within half a second;
        // after that, a second and a half without the tone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.bytes() / 2 > stopped + 2 * 44100; }, 5000));
        EXPECT_LT(toneFrom(stopped + 44100 / 2), 0.5) << "the sound went on after it was stopped";
    }
}
