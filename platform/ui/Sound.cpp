#include "ui/Sound.h"
#include "ui/SoundOutput.h"
#include "core/SafeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <string>

namespace rb {

namespace {

// Files larger than this are not taken as sounds (a notification sound is short).
constexpr qint64 maxSoundBytes = 64 * 1024 * 1024;

quint32 le32(const QByteArray& d, qsizetype at) { return qFromLittleEndian<quint32>(d.constData() + at); }
quint16 le16(const QByteArray& d, qsizetype at) { return qFromLittleEndian<quint16>(d.constData() + at); }

// A RIFF/WAVE file with a usable format chunk and some sample data.
bool isPlayableWave(const QByteArray& d)
{
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return false;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= d.size()) {
        const QByteArray id = d.mid(at, 4);
        const quint32 size = le32(d, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > d.size())
                return false;
            const quint16 format = le16(d, body);
            const quint16 channels = le16(d, body + 2);
            const quint32 rate = le32(d, body + 4);
            const quint16 bits = le16(d, body + 14);
            if ((format != 1 && format != 3 && format != 0xFFFE) || channels == 0 || rate == 0 || bits == 0)
                return false;
            haveFormat = true;
        } else if (id == "data") {
            return haveFormat && size > 0 && body < d.size();
        }
        at = body + qsizetype(size) + (size & 1);
    }
    return false;
}

quint32 be32(const QByteArray& d, qsizetype at) { return qFromBigEndian<quint32>(d.constData() + at); }
quint8 byteAt(const QByteArray& d, qsizetype at) { return quint8(d.at(at)); }

// The ID3v2 tags at the start of an MP3 or AAC file (several may follow each other), and the
// zero bytes some encoders put after them: where the audio begins.
qsizetype afterId3Tags(const QByteArray& d)
{
    qsizetype at = 0;
    for (int tags = 0; tags < 4 && at + 10 <= d.size() && d.mid(at, 3) == "ID3"; ++tags) {
        const quint8 major = byteAt(d, at + 3);
        if (major < 2 || major > 4 || byteAt(d, at + 4) == 0xFF)
            return -1;
        quint32 size = 0;
        for (int i = 6; i < 10; ++i) {
            const quint8 b = byteAt(d, at + i);
            if (b & 0x80)
                return -1;
            size = (size << 7) | b;
        }
        const bool footer = major == 4 && (byteAt(d, at + 5) & 0x10);
        at += 10 + qsizetype(size) + (footer ? 10 : 0);
    }
    // Padding after the tags, at most 64 KiB of it.
    const qsizetype limit = std::min<qsizetype>(d.size(), at + 64 * 1024);
    while (at < limit && d.at(at) == '\0')
        ++at;
    return at;
}

// One MPEG audio frame header (layer I, II or III; MPEG 1, 2 or 2.5): its length in bytes, 0
// when the four bytes at `at` are none. Free-format frames (no bit rate given) are not taken.
struct MpegFrame {
    int version = 0, layer = 0, rate = 0;
    qsizetype length = 0;
};
MpegFrame mpegFrameAt(const QByteArray& d, qsizetype at)
{
    if (at + 4 > d.size() || byteAt(d, at) != 0xFF || (byteAt(d, at + 1) & 0xE0) != 0xE0)
        return {};
    const int version = (byteAt(d, at + 1) >> 3) & 3;   // 0: 2.5, 2: 2, 3: 1
    const int layerBits = (byteAt(d, at + 1) >> 1) & 3;   // 3: I, 2: II, 1: III
    const int bitrateIndex = byteAt(d, at + 2) >> 4;
    const int rateIndex = (byteAt(d, at + 2) >> 2) & 3;
    const int padding = (byteAt(d, at + 2) >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3
        || (byteAt(d, at + 3) & 3) == 2)
        return {};
    static const int kbits[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},   // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},      // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},       // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},      // MPEG 2/2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},           // MPEG 2/2.5, II and III
    };
    static const int rates[4][3] = {{11025, 12000, 8000}, {}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitrate = kbits[table][bitrateIndex] * 1000;
    const int rate = rates[version][rateIndex];
    qsizetype length = 0;
    if (layer == 1)
        length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && !mpeg1)
        length = 72 * bitrate / rate + padding;
    else
        length = 144 * bitrate / rate + padding;
    return {version, layer, rate, length};
}

// One ADTS (AAC) frame header: its length in bytes, 0 when the bytes at `at` are none.
qsizetype adtsFrameAt(const QByteArray& d, qsizetype at)
{
    if (at + 7 > d.size() || byteAt(d, at) != 0xFF || (byteAt(d, at + 1) & 0xF6) != 0xF0)
        return 0;
    if (((byteAt(d, at + 2) >> 2) & 0xF) > 12)
        return 0;   // no such sampling rate
    const qsizetype length =
        (qsizetype(byteAt(d, at + 3) & 3) << 11) | (qsizetype(byteAt(d, at + 4)) << 3) | (byteAt(d, at + 5) >> 5);
    const qsizetype header = (byteAt(d, at + 1) & 1) ? 7 : 9;
    return length > header ? length : 0;
}

// What may follow the last frame of an MP3 or AAC stream: nothing, a tag or a few stray bytes.
bool endOfFrames(const QByteArray& d, qsizetype at)
{
    if (at + 4 > d.size())
        return true;
    const QByteArray rest = d.mid(at, 8);
    return rest.startsWith("TAG") || rest.startsWith("APETAGEX") || rest.startsWith("LYRICS");
}

// An MPEG audio stream (MP3) or an ADTS stream (AAC), after any ID3 tags: a frame at the very
// start of the audio, and a second one where the first ends (unless the stream ends there).
bool isMpegOrAdtsStream(const QByteArray& d)
{
    const qsizetype at = afterId3Tags(d);
    if (at < 0 || at >= d.size())
        return false;
    if (const MpegFrame first = mpegFrameAt(d, at); first.length > 0) {
        const qsizetype next = at + first.length;
        if (endOfFrames(d, next))
            return true;
        const MpegFrame second = mpegFrameAt(d, next);
        return second.length > 0 && second.version == first.version && second.layer == first.layer
            && second.rate == first.rate;
    }
    if (const qsizetype first = adtsFrameAt(d, at); first > 0)
        return endOfFrames(d, at + first) || adtsFrameAt(d, at + first) > 0;
    return false;
}

// A QuickTime or MPEG-4 file (mov, m4a, mp4): a sequence of boxes with a movie box ('moov')
// among them, whose media lies in the file itself. A reference movie ('rmra') or a data
// reference to another file or an address names another resource and is refused.
constexpr int mostBoxes = 10000;
constexpr int deepestBox = 6;

bool boxType(const QByteArray& d, qsizetype at, QByteArray* type)
{
    *type = d.mid(at + 4, 4);
    for (const char c : *type)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Walks the boxes in [from, to); for each, calls visit(type, body start, end), which returns
// false to stop. False when the boxes do not fill the range as their sizes say.
template <class Visit> bool walkBoxes(const QByteArray& d, qsizetype from, qsizetype to, int* budget, Visit visit)
{
    qsizetype at = from;
    while (at < to) {
        if (at + 8 > to)   // a few zero bytes may end a list of boxes
            return std::all_of(d.constBegin() + at, d.constBegin() + to, [](char c) { return c == '\0'; });
        if (--*budget < 0)
            return false;
        QByteArray type;
        if (!boxType(d, at, &type))
            return false;
        quint64 size = be32(d, at);
        qsizetype header = 8;
        if (size == 1) {
            if (at + 16 > to)
                return false;
            size = qFromBigEndian<quint64>(d.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - at);
        }
        if (size < quint64(header) || size > quint64(to - at))
            return false;
        const qsizetype end = at + qsizetype(size);
        if (!visit(type, at + header, end))
            return false;
        at = end;
    }
    return true;
}

// Inside the movie box: no reference movie, every data reference self-contained, and no
// compressed movie box (what it holds, a reference among it, cannot be seen without inflating
// it; players do, and follow what they find).
bool movieNamesNothingElse(const QByteArray& d, qsizetype from, qsizetype to, int depth, int* budget)
{
    if (depth > deepestBox)
        return false;
    return walkBoxes(d, from, to, budget, [&](const QByteArray& type, qsizetype body, qsizetype end) {
        if (type == "rmra" || type == "cmov")
            return false;
        if (type == "dref") {
            // Version and flags, the number of entries, then the entries, each a box whose
            // flags say whether the media lies in this file (1) or elsewhere.
            if (body + 8 > end)
                return false;
            const quint32 count = be32(d, body + 4);
            quint32 seen = 0;
            const bool ok = walkBoxes(d, body + 8, end, budget, [&](const QByteArray&, qsizetype entry, qsizetype entryEnd) {
                ++seen;
                return entry + 4 <= entryEnd && (byteAt(d, entry + 3) & 1);
            });
            return ok && seen == count;
        }
        if (type == "trak" || type == "mdia" || type == "minf" || type == "dinf")
            return movieNamesNothingElse(d, body, end, depth + 1, budget);
        return true;
    });
}

bool isQuickTimeOrMpeg4(const QByteArray& d)
{
    static const QList<QByteArray> firstBoxes{"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
    QByteArray first;
    if (d.size() < 8 || !boxType(d, 0, &first) || !firstBoxes.contains(first))
        return false;
    int budget = mostBoxes;
    bool movie = false;
    const bool whole = walkBoxes(d, 0, d.size(), &budget, [&](const QByteArray& type, qsizetype body, qsizetype end) {
        if (type != "moov")
            return true;
        movie = true;
        return movieNamesNothingElse(d, body, end, 1, &budget);
    });
    return whole && movie;
}

} // namespace

bool IsSoundData(const QByteArray& data)
{
    // Judged by the contents alone: a file's name does not make it a sound, and only the
    // containers of the chooser's types (wav, mp3, aac, mov) are taken. Anything else, a
    // playlist or another text that names a resource to fetch among it, is no sound.
    if (data.startsWith("RIFF"))
        return isPlayableWave(data);
    return isMpegOrAdtsStream(data) || isQuickTimeOrMpeg4(data);
}


Sound::Sound(QString file, QByteArray data) : m_file(std::move(file)), m_data(std::move(data)) {}

std::shared_ptr<Sound> Sound::Open(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    // One checked read: a regular file (a pipe or a device in its place is refused without
    // waiting), of at most maxSoundBytes, also when it grows while it is read.
    std::string bytes;
    if (safefile::ReadWhole(QFile::encodeName(path).constData(), {}, std::size_t(maxSoundBytes), &bytes)
        != safefile::OpenedFile::None)
        return nullptr;
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    if (!IsSoundData(data))
        return nullptr;
    return std::make_shared<Sound>(QFileInfo(path).absoluteFilePath(), std::move(data));
}

void Sound::Play() const
{
    if (auto output = currentSoundOutput())
        output->play(m_file, m_data);
}

SoundPreview::~SoundPreview()
{
    Stop();
}

void SoundPreview::Play(const Sound& sound)
{
    Stop();
    m_output = currentSoundOutput();
    if (m_output)
        m_playing = m_output->playStoppable(sound.File(), sound.Data());
}

void SoundPreview::Stop()
{
    if (m_output && m_playing)
        m_output->stop(m_playing);
    m_output.reset();
    m_playing = 0;
}

} // namespace rb
