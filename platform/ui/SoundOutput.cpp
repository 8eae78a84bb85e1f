#include "ui/SoundOutput.h"
#include "core/Outside.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <limits>
#include <QUrl>

namespace rb {

SoundOutput::~SoundOutput() = default;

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

} // namespace

void MediaSoundOutput::play(const QString& file, const QByteArray& data)
{
    QObject* parent = players();
    if (!parent || data.isEmpty() || playingCount() >= maxPlaying)
        return;
    if (QMediaDevices::audioOutputs().isEmpty())
        return;   // nowhere to play

    auto* holder = new QObject(parent);
    auto* buffer = new QBuffer(holder);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    auto* audio = new QAudioOutput(holder);
    auto* player = new QMediaPlayer(holder);
    player->setAudioOutput(audio);

    auto* limit = new QTimer(holder);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, holder, [holder] {
        holder->setParent(nullptr);
        holder->deleteLater();
    });
    auto release = [holder, limit] {
        limit->stop();
        holder->setParent(nullptr);
        holder->deleteLater();
    };
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, holder, [release](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia)
            release();
    });
    QObject::connect(player, &QMediaPlayer::errorOccurred, holder, [release](QMediaPlayer::Error e, const QString&) {
        if (e != QMediaPlayer::NoError)
            release();
    });
    QObject::connect(player, &QMediaPlayer::durationChanged, holder, [limit](qint64 ms) {
        if (ms > 0)
            limit->start(keepAliveMs(ms));
    });
    limit->start(keepAliveMs(0));

    player->setSourceDevice(buffer, QUrl::fromLocalFile(file));
    player->play();
}

void MediaSoundOutput::stopAll()
{
    QObject* parent = players();
    if (!parent)
        return;
    const auto playing = parent->children();
    for (QObject* holder : playing)
        delete holder;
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
