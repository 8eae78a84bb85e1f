// One real session whose new message plays its account's built-in sound on the real audio
// output, recorded at the test's PulseAudio null sink.
#include "SinkRecording.h"
#include "SoundMenuTestKit.h"

#include "resources/BuiltinResources.h"
#include "support/TestEnv.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace mailtest;
using namespace soundmenutest;
using namespace sinktest;

// A new message makes its account's built-in sound play on the real audio output: the tone of
// sound 11 (1046.5 Hz) is heard at the sink's monitor.
TEST(RealSound, NewMessagePlaysItsAccountsSoundAtTheSink)
{
    REQUIRE_PULSE();
    rb::resetOutside();
    rb::outside().builtinResourcesFolder = nullptr;
    resetBuiltinResources();
    ASSERT_FALSE(QMediaDevices::audioOutputs().isEmpty()) << "the test sink is not seen as an audio output";

    Log log;
    RecordingApp app(log);
    pop3test::ScriptedServer server;
    Socket sock;
    connectTo(sock, server, QStringLiteral("me@example.org"));
    sock.CNFGeluid = 11;
    server.messages = numbered(2);
    ASSERT_TRUE(check(sock));   // learns, plays nothing
    ASSERT_FALSE(sock.FirstTime());
    log.entries.clear();

    QTemporaryDir dir;
    SinkRecorder recorder(dir.filePath("sink.raw"));
    ASSERT_TRUE(recorder.started()) << "parec did not start";
    // A quarter of a second of the sink recorded before the message comes.
    ASSERT_TRUE(pop3test::waitUntil([&] { return recorder.bytes() >= 44100 / 2; }, 10000)) << "nothing recorded";
    const double before = strongestShare(recorder.samples(), 1046.5);

    server.messages << pop3test::makeMessage("someone@example.org", "tone", "listen\r\n");
    ASSERT_TRUE(check(sock));
    ASSERT_EQ(log.of("notify").size(), 1);
    const bool heard = pop3test::waitUntil([&] { return strongestShare(recorder.samples(), 1046.5) > 0.6; }, 15000);
    const auto samples = recorder.samples();
    EXPECT_TRUE(heard) << "tone share " << strongestShare(samples, 1046.5) << " in " << samples.size()
                       << " samples; before the message " << before;
    EXPECT_EVENTUALLY(rb::MediaSoundOutput::playingCount() == 0, 15000);
    resetBuiltinResources();
}
