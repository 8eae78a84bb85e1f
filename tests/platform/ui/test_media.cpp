#include "ui/Picture.h"
#include "ui/Sound.h"
#include "ui/SoundOutput.h"
#include "core/Outside.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <limits>

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// A 16-bit mono PCM WAV of silence.
QByteArray wave(int samples = 4410, quint16 format = 1, quint16 bits = 16)
{
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(format, fmt.data());
    qToLittleEndian<quint16>(1, fmt.data() + 2);
    qToLittleEndian<quint32>(44100, fmt.data() + 4);
    qToLittleEndian<quint32>(44100 * 2, fmt.data() + 8);
    qToLittleEndian<quint16>(2, fmt.data() + 12);
    qToLittleEndian<quint16>(bits, fmt.data() + 14);
    const QByteArray data(samples * 2, '\0');
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    const QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + "data" + le32(data.size()) + data;
    return "RIFF" + le32(body.size()) + body;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

// MPEG-1 layer III frames (128 kbit/s, 44.1 kHz) of silence: a real MP3 stream.
QByteArray mp3Frames(int frames)
{
    QByteArray out;
    for (int i = 0; i < frames; ++i)
        out += QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(417 - 4, '\0');
    return out;
}

// An ID3v2.3 tag of `size` bytes of frames (zero padding).
QByteArray id3Tag(int size)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += char((size >> shift) & 0x7F);
    return tag + QByteArray(size, '\0');
}

// ADTS frames of AAC (LC, 44.1 kHz, stereo), each with `payload` bytes of zeros.
QByteArray adtsFrames(int frames, int payload = 16)
{
    const int length = 7 + payload;
    QByteArray header(7, '\0');
    header[0] = char(0xFF);
    header[1] = char(0xF1);
    header[2] = char((1 << 6) | (4 << 2));
    header[3] = char((2 << 6) | ((length >> 11) & 3));
    header[4] = char((length >> 3) & 0xFF);
    header[5] = char(((length & 7) << 5) | 0x1F);
    header[6] = char(0xFC);
    QByteArray out;
    for (int i = 0; i < frames; ++i)
        out += header + QByteArray(payload, '\0');
    return out;
}

// A QuickTime / MPEG-4 box.
QByteArray box(const char* type, const QByteArray& body)
{
    return be32(quint32(8 + body.size())) + QByteArray(type, 4) + body;
}

// A movie whose track's data reference is one entry: `flags` 1 (the media lies in this file)
// or 0 with the address of the media elsewhere.
QByteArray movie(const char* brand, quint8 flags, const QByteArray& location = {}, bool reference = false)
{
    const QByteArray entry = box("url ", QByteArray("\0\0\0", 3) + char(flags) + location);
    const QByteArray dref = box("dref", QByteArray(4, '\0') + be32(1) + entry);
    const QByteArray trak = box("trak", box("tkhd", QByteArray(84, '\0'))
                                            + box("mdia", box("minf", box("dinf", dref))));
    QByteArray moov = box("mvhd", QByteArray(100, '\0')) + trak;
    if (reference)
        moov += box("rmra", box("rmda", box("rdrf", QByteArray(4, '\0') + "url " + be32(location.size()) + location)));
    QByteArray file;
    if (brand)
        file += box("ftyp", QByteArray(brand, 4) + be32(0) + QByteArray(brand, 4));
    return file + box("moov", moov) + box("mdat", QByteArray(64, '\0'));
}

// The same movie with its movie box compressed, as QuickTime could save it: what the box
// holds cannot be seen without inflating it.
QByteArray compressedMovie(const QByteArray& file)
{
    const qsizetype at = file.indexOf("moov") - 4;
    const qsizetype size = qFromBigEndian<quint32>(file.constData() + at);
    const QByteArray moov = file.mid(at, size);
    const QByteArray packed = box("moov", box("cmov", box("dcom", "zlib") + box("cmvd", be32(quint32(moov.size())) + qCompress(moov).mid(4))));
    return file.left(at) + packed + file.mid(at + size);
}

class RecordingOutput : public rb::SoundOutput {
public:
    void play(const QString& file, const QByteArray& data) override { played << qMakePair(file, data.size()); }
    QList<QPair<QString, qsizetype>> played;
};

} // namespace

TEST(Picture, ReadsPngWithItsAlpha)
{
    QTemporaryDir dir;
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(3, 2, qRgba(200, 10, 20, 255));
    const QString path = dir.filePath("p.png");
    ASSERT_TRUE(image.save(path, "PNG"));
    const auto picture = rb::Picture::OpenPng(path);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 7);
    EXPECT_EQ(picture->Height(), 5);
    EXPECT_TRUE(picture->HasAlpha());
    EXPECT_EQ(qAlpha(picture->image().pixel(0, 0)), 0);
    EXPECT_EQ(picture->image().pixel(3, 2), qRgba(200, 10, 20, 255));
    EXPECT_NE(rb::Picture::Open(path), nullptr);
}

TEST(Picture, NothingForMissingFoldersAndBrokenFiles)
{
    QTemporaryDir dir;
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QDir(dir.path()).mkdir("folder.png");
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing", dir.filePath("missing.png")},
        {"folder", dir.filePath("folder.png")},
        {"empty", writeFile(dir, "empty.png", {})},
        {"not a picture", writeFile(dir, "text.png", "this is no picture")},
        {"cut short", writeFile(dir, "short.png", png.left(png.size() / 2))},
        {"empty path", QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rb::Picture::Open(c.path), nullptr) << c.what;
        EXPECT_EQ(rb::Picture::OpenPng(c.path), nullptr) << c.what;
    }
}

TEST(Sound, OpensPlayableFilesAndNothingElse)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder.wav");
    QByteArray noData = wave(0);
    QByteArray float32 = wave(100, 3, 32);
    const QByteArray hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n"
                           "http://127.0.0.1:9/segment0.ts\n#EXT-X-ENDLIST\n";
    QByteArray brokenSecondFrame = mp3Frames(2);
    brokenSecondFrame[417 + 2] = char(0xF0);   // no such bit rate
    const struct {
        const char* what;
        QString path;
        bool sound;
    } cases[] = {
        {"16-bit PCM", writeFile(dir, "ok.wav", wave()), true},
        {"float", writeFile(dir, "float.wav", float32), true},
        {"MP3", writeFile(dir, "tune.mp3", mp3Frames(8)), true},
        {"MP3 of one frame", writeFile(dir, "one.mp3", mp3Frames(1)), true},
        {"MP3 with an ID3 tag", writeFile(dir, "tagged.mp3", id3Tag(300) + mp3Frames(8)), true},
        {"MP3 with an ID3 tag and an ID3v1 tag at the end", writeFile(dir, "v1.mp3", id3Tag(20) + mp3Frames(3) + "TAG" + QByteArray(125, ' ')), true},
        {"AAC (ADTS)", writeFile(dir, "tune.aac", adtsFrames(10)), true},
        {"AAC with an ID3 tag", writeFile(dir, "tagged.aac", id3Tag(40) + adtsFrames(10)), true},
        {"MPEG-4 audio", writeFile(dir, "tune.m4a", movie("M4A ", 1)), true},
        {"QuickTime movie", writeFile(dir, "tune.mov", movie("qt  ", 1)), true},
        {"QuickTime movie without a file type box", writeFile(dir, "old.mov", movie(nullptr, 1)), true},
        // Playlists and other texts that name what to fetch, whatever their names say.
        {"HLS playlist named .mp3", writeFile(dir, "hls2.mp3", hls), false},
        {"M3U playlist", writeFile(dir, "list.m3u", "#EXTM3U\n#EXTINF:1,x\nhttp://127.0.0.1:9/x.mp3\n"), false},
        {"M3U without a header named .wav", writeFile(dir, "list.wav", "http://127.0.0.1:9/x.mp3\n"), false},
        {"PLS playlist named .aac", writeFile(dir, "list.aac", "[playlist]\nFile1=http://127.0.0.1:9/x.mp3\nNumberOfEntries=1\nVersion=2\n"), false},
        {"ASX playlist named .mov", writeFile(dir, "list.mov", "<asx version=\"3.0\"><entry><ref href=\"http://127.0.0.1:9/x.mp3\"/></entry></asx>\n"), false},
        {"SMIL named .mp3", writeFile(dir, "smil.mp3", "<smil><body><audio src=\"http://127.0.0.1:9/x.mp3\"/></body></smil>\n"), false},
        {"an ID3 tag before an HLS playlist", writeFile(dir, "tagged-hls.mp3", id3Tag(20) + hls), false},
        {"a movie that refers to another movie", writeFile(dir, "ref.mov", movie("qt  ", 1, "http://127.0.0.1:9/x.mov", true)), false},
        {"a movie whose media lies at an address", writeFile(dir, "remote.mp4", movie("isom", 0, "http://127.0.0.1:9/x.mp4")), false},
        {"a movie whose header is compressed, hiding a reference", writeFile(dir, "cmov.mov", compressedMovie(movie("qt  ", 1, "http://127.0.0.1:9/x.mov", true))), false},
        // Sounds of types the chooser does not offer.
        {"Ogg", writeFile(dir, "tune.ogg", "OggS" + QByteArray(200, '\0')), false},
        {"FLAC", writeFile(dir, "tune.flac", "fLaC" + QByteArray(200, '\0')), false},
        {"MIDI", writeFile(dir, "tune.mid", QByteArray("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + QByteArray(200, '\0')), false},
        // Broken files.
        {"MP3 whose second frame is none", writeFile(dir, "broken.mp3", brokenSecondFrame), false},
        {"an ID3 tag followed by noise", writeFile(dir, "noise.mp3", id3Tag(20) + QByteArray(500, '\x5a')), false},
        {"a movie box cut short", writeFile(dir, "short.mov", movie("qt  ", 1).chopped(20)), false},
        {"missing", dir.filePath("missing.wav"), false},
        {"folder", dir.filePath("folder.wav"), false},
        {"empty", writeFile(dir, "empty.wav", {}), false},
        {"random bytes", writeFile(dir, "noise.wav", QByteArray(500, '\x5a')), false},
        {"text", writeFile(dir, "text.mp3", "not a sound at all\n"), false},
        {"header only", writeFile(dir, "head.wav", wave().left(30)), false},
        {"no samples", writeFile(dir, "nodata.wav", noData), false},
        {"unknown coding", writeFile(dir, "coding.wav", wave(100, 0x55, 16)), false},
        {"empty path", QString(), false},
    };
    for (const auto& c : cases) {
        const auto sound = rb::Sound::Open(c.path);
        EXPECT_EQ(sound != nullptr, c.sound) << c.what;
        QFile file(c.path);
        if (!c.sound && file.open(QIODevice::ReadOnly)) {
            // Handed to the real output directly, it never reaches a player either.
            rb::MediaSoundOutput().play(c.path, file.readAll());
            EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 0) << c.what;
        }
    }
}

TEST(Sound, PlaysThroughTheOutputSetInOnePlace)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "ok.wav", wave());
    const auto sound = rb::Sound::Open(path);
    ASSERT_NE(sound, nullptr);
    // Loaded once: removing the file does not take the sound away.
    QFile::remove(path);
    auto output = std::make_shared<RecordingOutput>();
    rb::outside().soundOutput = [output] { return output; };
    sound->Play();
    sound->Play();
    rb::resetOutside();
    ASSERT_EQ(output->played.size(), 2);
    EXPECT_EQ(output->played.at(0).first, QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(output->played.at(0).second, wave().size());
}

TEST(Sound, RealOutputPlaysAndReleasesTheSound)
{
    REQUIRE_PULSE();
    rb::resetOutside();
    // Silence, so that no other test that records the sink hears it.
    QTemporaryDir dir;
    const auto sound = rb::Sound::Open(writeFile(dir, "quiet.wav", wave(11025)));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 0);
    sound->Play();
    sound->Play();   // a second copy over the first
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 2);
    // Both end by themselves (the tone is a quarter of a second).
    EXPECT_EVENTUALLY(rb::MediaSoundOutput::playingCount() == 0, 15000);
}

TEST(Sound, APlayingSoundIsKeptToItsEndWhenItsLengthIsKnown)
{
    struct Row { qint64 lengthMs; int keptMs; };
    const Row rows[] = {
        {0, 60000},                       // length not known (yet)
        {-1, 60000},
        {250, 2250},                      // a built-in sound
        {70000, 72000},                   // longer than the minute kept for an unknown length
        {3LL * 3600 * 1000, 3 * 3600 * 1000 + 2000},
        {qint64(1) << 40, std::numeric_limits<int>::max()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rb::MediaSoundOutput::keepAliveMs(row.lengthMs), row.keptMs) << row.lengthMs;
}

TEST(Sound, RealOutputLimitsHowManyPlayAtOnce)
{
    REQUIRE_PULSE();
    rb::resetOutside();
    QTemporaryDir dir;
    const auto sound = rb::Sound::Open(writeFile(dir, "quiet.wav", wave(44100)));
    ASSERT_NE(sound, nullptr);
    for (int i = 0; i < 20; ++i)
        sound->Play();
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), rb::MediaSoundOutput::maxPlaying);
    // Stopping does not wait for the audio system.
    QElapsedTimer stopping;
    stopping.start();
    rb::MediaSoundOutput::stopAll();
    EXPECT_LT(stopping.elapsed(), 3000);
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 0);
}

// A preview is one sound that can be stopped before its end: playing another stops the one
// before, and stopping it touches no other sound (a mail sound playing beside it goes on).
TEST(Sound, APreviewStopsItselfAndNoOtherSound)
{
    REQUIRE_PULSE();
    rb::resetOutside();
    QTemporaryDir dir;
    const auto sound = rb::Sound::Open(writeFile(dir, "long.wav", wave(10 * 44100)));   // 10 s of silence
    ASSERT_NE(sound, nullptr);
    sound->Play();
    {
        rb::SoundPreview preview;
        preview.Play(*sound);
        EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 2);
        preview.Play(*sound);
        EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 2) << "the first preview did not stop";
        preview.Stop();
        EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 1);
        preview.Play(*sound);
        EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 2);
    }   // gone with its owner
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 1);
    rb::MediaSoundOutput::stopAll();
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 0);
}

namespace {

// The loudest stretch of a recording: its length in seconds and its frequency from the number of
// zero crossings.
struct Heard {
    double seconds = 0;
    double frequency = 0;
};

Heard analyse(const QByteArray& pcm)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > 2000) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last <= first)
        return {};
    int crossings = 0;
    for (qsizetype i = first + 1; i <= last; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    const double seconds = double(last - first) / 44100.0;
    return {seconds, crossings / 2.0 / seconds};
}

} // namespace

// Built-in sound 1 and sounds made by real encoders (tests/platform/ui/sounds: 0.4 s tones made
// with sox, encoded by GStreamer's lamemp3enc, avenc_aac with aacparse, mp4mux and qtmux) are
// taken and heard on the sink at their own frequencies.
TEST(Sound, RealOutputIsHeardOnTheSink)
{
    REQUIRE_PULSE();
    const QString parecProgram = QStandardPaths::findExecutable("parec");
    if (parecProgram.isEmpty())
        GTEST_SKIP() << "needs parec (pulseaudio-utils)";
    rb::resetOutside();
    const QString sounds = QStringLiteral(LUMBREL_SOURCE_DIR "/tests/platform/ui/sounds/");
    const struct {
        QString path;
        double frequency;
    } cases[] = {
        {testenv::buildDir() + "/Resources/Geluid01.wav", 880},
        {sounds + "tone523.mp3", 523},
        {sounds + "tone659.aac", 659},
        {sounds + "tone784.m4a", 784},
        {sounds + "tone988.mov", 988},
    };
    const QString monitor = *testenv::var("TEST_PULSE_SINK") + ".monitor";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto sound = rb::Sound::Open(c.path);
        ASSERT_NE(sound, nullptr);
        // A fresh sound server may drop the very first stream it records, and another test may
        // play at the same moment; try a few times.
        Heard heard;
        auto isTheTone = [&] { return heard.seconds > 0.1 && std::abs(heard.frequency - c.frequency) < 30.0; };
        for (int attempt = 0; attempt < 4 && !isTheTone(); ++attempt) {
            QProcess parec;
            parec.start(parecProgram, {"-d", monitor, "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                                       "--latency-msec=20"});
            ASSERT_TRUE(parec.waitForStarted(5000));
            QByteArray pcm;
            auto readUntil = [&](qsizetype bytes) {
                QElapsedTimer limit;
                limit.start();
                while (pcm.size() < bytes && limit.elapsed() < 10000) {
                    parec.waitForReadyRead(200);
                    pcm += parec.readAllStandardOutput();
                }
            };
            readUntil(4410 * 2);   // recording runs
            sound->Play();
            EXPECT_EVENTUALLY(rb::MediaSoundOutput::playingCount() == 0, 15000);
            readUntil(pcm.size() + 44100);   // half a second more
            parec.terminate();
            parec.waitForFinished(5000);
            pcm += parec.readAllStandardOutput();
            heard = analyse(pcm);
        }
        EXPECT_GT(heard.seconds, 0.1) << "the tone was not heard on the sink";
        EXPECT_NEAR(heard.frequency, c.frequency, 30.0);
    }
}

TEST(Sound, ABurstOfBrokenFilesLeavesTheOutputPlaying)
{
    REQUIRE_PULSE();
    rb::resetOutside();
    QTemporaryDir dir;
    // Files that are taken as sounds by their contents but that the player cannot play.
    QByteArray noise(4000, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    QByteArray floatWave = wave(2000, 3, 8);
    const QList<QByteArray> broken{box("ftyp", "M4A " + be32(0)) + box("moov", box("mvhd", noise.left(100))),
                                   box("moov", box("trak", box("tkhd", noise.left(84)) + box("edts", noise.left(300)))),
                                   box("ftyp", "isom" + be32(0)) + box("mdat", noise) + box("moov", box("mvhd", noise)),
                                   floatWave};
    std::vector<std::shared_ptr<rb::Sound>> sounds;
    for (qsizetype i = 0; i < broken.size(); ++i) {
        sounds.push_back(rb::Sound::Open(writeFile(dir, QStringLiteral("broken%1.snd").arg(i), broken.at(i))));
        ASSERT_NE(sounds.back(), nullptr) << i;
    }
    // More of them than the output lets go of while they load, as many at once as it plays.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < rb::MediaSoundOutput::maxPlaying; ++i)
            sounds.at(std::size_t(i) % sounds.size())->Play();
        EXPECT_EVENTUALLY(rb::MediaSoundOutput::playingCount() == 0, 15000);
    }
    const auto quiet = rb::Sound::Open(writeFile(dir, "quiet.wav", wave(4410)));
    ASSERT_NE(quiet, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (rb::MediaSoundOutput::playingCount() == 0 && waited.elapsed() < 15000) {
        quiet->Play();
        if (rb::MediaSoundOutput::playingCount() == 0)
            QTest::qWait(100);
    }
    EXPECT_EQ(rb::MediaSoundOutput::playingCount(), 1) << "no sound starts after the broken ones";
    EXPECT_EVENTUALLY(rb::MediaSoundOutput::playingCount() == 0, 15000);
}

TEST(Sound, SilenceAfterAWaveSoundIsItsTimeAndNoMore)
{
    // A sound as it should be: 300 ms of silence at its byte rate, and the chunk sizes follow.
    const QByteArray plain = wave(4410);
    const QByteArray padded = rb::MediaSoundOutput::withSilenceAfter(plain, 300);
    EXPECT_EQ(padded.size(), plain.size() + 44100 * 2 * 3 / 10);
    EXPECT_EQ(qFromLittleEndian<quint32>(padded.constData() + 4), quint32(padded.size() - 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(padded.constData() + 40), quint32(4410 * 2 + 44100 * 2 * 3 / 10));
    EXPECT_TRUE(padded.endsWith(QByteArray(1000, '\0')));

    // A header that claims an absurd byte rate does not make the program allocate what that
    // rate would need: the silence stays within a few MiB, and the sound is still whole.
    for (const quint32 rate : {quint32(0xFFFFFFFF), quint32(0x7FFFFFFF), quint32(400000000)}) {
        QByteArray wild = wave(4410);
        qToLittleEndian<quint32>(rate, wild.data() + 28);
        const QByteArray out = rb::MediaSoundOutput::withSilenceAfter(wild, 300);
        EXPECT_LE(out.size(), wild.size() + 4 * 1024 * 1024 + 1) << rate;
        EXPECT_EQ(out.mid(44, 4410 * 2), wild.mid(44, 4410 * 2)) << rate;
    }
    // Data that is no PCM WAVE sound comes back as it was.
    const QByteArray other("ID3\x03\0\0\0\0\0\0 more", 15);
    EXPECT_EQ(rb::MediaSoundOutput::withSilenceAfter(other, 300), other);
}
