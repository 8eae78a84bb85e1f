#include "ui/SoundOutput.h"
#include "core/Outside.h"
#include "ui/Sound.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <limits>

namespace rb {

SoundOutput::~SoundOutput() = default;

quint64 SoundOutput::playStoppable(const QString& file, const QByteArray& data)
{
    play(file, data);
    return 0;
}

void SoundOutput::stop(quint64) {}

std::shared_ptr<SoundOutput> currentSoundOutput()
{
    if (const auto& make = outside().soundOutput)
        return make();
    static const auto real = std::make_shared<MediaSoundOutput>();
    return real;
}

namespace {

// Margin after a sound's length before its player is released regardless, and the limit for
// a sound whose length never becomes known.
constexpr int endMarginMs = 2000;
constexpr int unknownLengthLimitMs = 60000;
// How long a player is kept after its end has been reported, so that what the audio system
// still holds of it plays out; and never before the sound's length has passed since it began.
constexpr int drainMs = 500;
constexpr int mostLeaving = 4 * MediaSoundOutput::maxPlaying;
// Silence played after a WAVE sound's samples (see MediaSoundOutput::withSilenceAfter).
constexpr int silenceAfterMs = 300;
// The most silence added, whatever byte rate a file claims: 300 ms of 8 channels of 32-bit
// samples at 384 kHz is less.
constexpr qsizetype mostSilenceBytes = 4 * 1024 * 1024;

// Parent of every playing sound; lives under the application object and goes with it.
QObject* players()
{
    static QPointer<QObject> holder;
    if (!holder) {
        auto* core = QCoreApplication::instance();
        if (!core)
            return nullptr;
        holder = new QObject(core);
        QObject::connect(core, &QCoreApplication::aboutToQuit, holder, [] { MediaSoundOutput::stopAll(); });
    }
    return holder;
}

// The length of a PCM WAVE sound in milliseconds, from its format and data chunks; 0 when the
// data is no such sound (the player then tells the length once it knows it).
qint64 waveLengthMs(const QByteArray& d)
{
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return 0;
    quint32 bytesPerSecond = 0;
    qsizetype at = 12;
    while (at + 8 <= d.size()) {
        const QByteArray id = d.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(d.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= d.size())
            bytesPerSecond = qFromLittleEndian<quint32>(d.constData() + body + 8);
        else if (id == "data")
            return bytesPerSecond ? qint64(std::min<qint64>(size, d.size() - body)) * 1000 / bytesPerSecond : 0;
        at = body + qsizetype(size) + (size & 1);
    }
    return 0;
}

} // namespace

QByteArray MediaSoundOutput::withSilenceAfter(const QByteArray& d, int ms)
{
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return d;
    quint32 bytesPerSecond = 0;
    quint16 blockAlign = 0;
    bool unsignedSamples = false;
    qsizetype at = 12;
    while (at + 8 <= d.size()) {
        const QByteArray id = d.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(d.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= d.size()) {
            const quint16 format = qFromLittleEndian<quint16>(d.constData() + body);
            if (format != 1 && format != 3 && format != 0xFFFE)
                return d;
            bytesPerSecond = qFromLittleEndian<quint32>(d.constData() + body + 8);
            blockAlign = qFromLittleEndian<quint16>(d.constData() + body + 12);
            unsignedSamples = format == 1 && qFromLittleEndian<quint16>(d.constData() + body + 14) == 8;
        } else if (id == "data") {
            if (!bytesPerSecond || !blockAlign || body + qsizetype(size) > d.size())
                return d;
            // The byte rate is the file's word: a wild one gets no more than mostSilenceBytes.
            const qsizetype silence =
                std::min<qsizetype>(qsizetype(bytesPerSecond) * ms / 1000, mostSilenceBytes) / blockAlign * blockAlign;
            if (qint64(size) + silence > std::numeric_limits<qint32>::max())
                return d;
            QByteArray out = d.left(body + qsizetype(size));
            out.append(QByteArray(silence, unsignedSamples ? '\x80' : '\0'));
            if ((size + silence) & 1)
                out.append('\0');
            out.append(d.mid(body + qsizetype(size) + (size & 1)));
            qToLittleEndian<quint32>(quint32(size + silence), out.data() + at + 4);
            qToLittleEndian<quint32>(quint32(out.size() - 8), out.data() + 4);
            return out;
        }
        at = body + qsizetype(size) + (size & 1);
    }
    return d;
}

namespace {

// One playing sound: its data, its player and the player's output. It is released from the
// event loop (never inside one of the player's own signals), and taken apart in an order the
// player survives: the media is unloaded while the player is whole, then the player goes, then
// its output and last the data it read.
class PlayingSound : public QObject {
public:
    PlayingSound(QObject* parent, const QString& file, const QByteArray& data)
        : QObject(parent), m_id(++lastId), m_lengthMs(waveLengthMs(data))
    {
        m_buffer = new QBuffer;
        m_buffer->setData(MediaSoundOutput::withSilenceAfter(data, silenceAfterMs));
        m_buffer->open(QIODevice::ReadOnly);
        m_audio = new QAudioOutput;
        m_player = new QMediaPlayer;
        m_player->setAudioOutput(m_audio);

        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { release(); });
        m_limit.start(MediaSoundOutput::keepAliveMs(m_lengthMs));
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (m_released) {
                if (!loading())
                    deleteLater();   // let go while it was loading: now it can go
            } else if (s == QMediaPlayer::EndOfMedia)
                ended();
            else if (s == QMediaPlayer::InvalidMedia)
                release();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error e, const QString&) {
            if (e != QMediaPlayer::NoError)
                release();
        });
        connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
            if (ms > 0 && m_lengthMs <= 0) {
                m_lengthMs = ms;
                if (!m_released && !m_ended)
                    m_limit.start(MediaSoundOutput::keepAliveMs(ms));
            }
        });
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            if (s == QMediaPlayer::PlayingState && !m_playing.isValid()) {
                // The time it is kept counts from here: a slow start does not shorten it.
                m_playing.start();
                if (!m_released && !m_ended)
                    m_limit.start(MediaSoundOutput::keepAliveMs(m_lengthMs));
            }
        });

        m_player->setSourceDevice(m_buffer, QUrl::fromLocalFile(file));
        m_player->play();
    }

    bool loading() const { return m_player->mediaStatus() == QMediaPlayer::LoadingMedia; }
    quint64 id() const { return m_id; }

    // Stopped before its end: silent at once, then let go.
    void stop()
    {
        m_audio->setMuted(true);
        release();
    }

    // No longer counted as playing, and destroyed from the event loop; a player that is still
    // loading its media is silenced and destroyed once it has loaded (unloading it at once
    // would wait for the audio system).
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_limit.stop();
        setParent(nullptr);
        if (loading()) {
            m_audio->setMuted(true);
            m_leaving = true;
            ++leavingCount;
            return;
        }
        deleteLater();
    }

    ~PlayingSound() override
    {
        m_player->disconnect(this);
        // The player would otherwise be called back by its media while it is being destroyed.
        // Loaded media unloads at once; a player is never destroyed while it is still loading
        // (see release()), except with the application itself.
        const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
        if (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia
            && status != QMediaPlayer::InvalidMedia)
            m_player->setSourceDevice(nullptr);
        delete m_player;
        delete m_audio;
        delete m_buffer;
        if (m_leaving)
            --leavingCount;
    }

    // Players let go while still loading and not yet destroyed: no more than mostLeaving of
    // them are let pile up (media that never loads), after which no new sound starts.
    static inline int leavingCount = 0;
    // The number of the last sound started.
    static inline quint64 lastId = 0;

private:
    // The end was reported: the player is kept until the audio system has played what it still
    // holds, and at least until the sound's length has passed since it began to play.
    void ended()
    {
        if (m_released || m_ended)
            return;
        m_ended = true;
        qint64 wait = drainMs;
        if (m_lengthMs > 0 && m_playing.isValid())
            wait += std::max<qint64>(0, m_lengthMs - m_playing.elapsed());
        m_limit.start(int(std::min<qint64>(wait, MediaSoundOutput::keepAliveMs(m_lengthMs))));
    }

    const quint64 m_id;
    QBuffer* m_buffer = nullptr;
    QAudioOutput* m_audio = nullptr;
    QMediaPlayer* m_player = nullptr;
    QTimer m_limit;
    QElapsedTimer m_playing;
    qint64 m_lengthMs = 0;
    bool m_ended = false;
    bool m_released = false;
    bool m_leaving = false;
};

} // namespace

void MediaSoundOutput::play(const QString& file, const QByteArray& data)
{
    playStoppable(file, data);
}

quint64 MediaSoundOutput::playStoppable(const QString& file, const QByteArray& data)
{
    QObject* parent = players();
    if (!parent || data.isEmpty() || playingCount() >= maxPlaying || PlayingSound::leavingCount >= mostLeaving)
        return 0;
    // Checked here as well as where the sound was read: whatever reaches the player is a sound
    // held in memory, never a list of addresses for it to fetch.
    if (!IsSoundData(data))
        return 0;
    if (QMediaDevices::audioOutputs().isEmpty())
        return 0;   // nowhere to play
    return (new PlayingSound(parent, file, data))->id();
}

void MediaSoundOutput::stop(quint64 id)
{
    QObject* parent = players();
    if (!parent || id == 0)
        return;
    const auto playing = parent->children();
    for (QObject* child : playing) {
        auto* sound = static_cast<PlayingSound*>(child);
        if (sound->id() == id) {
            sound->stop();
            return;
        }
    }
}

void MediaSoundOutput::stopAll()
{
    QObject* parent = players();
    if (!parent)
        return;
    const auto playing = parent->children();
    for (QObject* child : playing) {
        auto* sound = static_cast<PlayingSound*>(child);
        if (sound->loading())
            sound->release();
        else
            delete sound;
    }
}

int MediaSoundOutput::keepAliveMs(qint64 lengthMs)
{
    if (lengthMs <= 0)
        return unknownLengthLimitMs;
    return int(std::min<qint64>(lengthMs + endMarginMs, std::numeric_limits<int>::max()));
}

int MediaSoundOutput::playingCount()
{
    QObject* parent = players();
    return parent ? int(parent->children().size()) : 0;
}

} // namespace rb
