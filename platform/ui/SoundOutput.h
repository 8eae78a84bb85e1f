#pragma once
// Where sounds are played. The program plays through the real output (Qt Multimedia, the
// system's default audio device); a test puts its own output in rb::outside().soundOutput.
#include <QByteArray>
#include <QString>
#include <memory>

namespace rb {

class SoundOutput {
public:
    virtual ~SoundOutput();
    // Starts playing one sound and returns at once. file is where the sound was loaded from,
    // data its contents as loaded.
    virtual void play(const QString& file, const QByteArray& data) = 0;
    // Starts a sound that its caller may stop before its end (a preview), as play() does; gives
    // the number stop() takes, 0 when nothing was started that can be stopped. An output that
    // cannot stop its sounds plays it to its end.
    virtual quint64 playStoppable(const QString& file, const QByteArray& data);
    // Silences and lets go a sound that playStoppable() started, if it still plays.
    virtual void stop(quint64 id);
};

// The output sounds go to: outside().soundOutput when a test set it, else the real one.
std::shared_ptr<SoundOutput> currentSoundOutput();

// The real output: plays on the default audio device and keeps each playing sound alive until
// it has played to its end: after its end is reported, for as long as the audio system may
// still hold some of it, and never before its length has passed since it began (or until its
// length plus a margin has passed, since some audio set-ups never report the end). At most
// maxPlaying sounds play at once; a request beyond that is dropped.
class MediaSoundOutput : public SoundOutput {
public:
    static constexpr int maxPlaying = 8;
    // Data that is no sound by its contents (IsSoundData: a playlist, a text naming an address)
    // is never handed to the player.
    void play(const QString& file, const QByteArray& data) override;
    quint64 playStoppable(const QString& file, const QByteArray& data) override;
    void stop(quint64 id) override;
    // Stops and releases every playing sound.
    static void stopAll();
    static int playingCount();
    // How long a playing sound is kept at most: its length plus a margin when the length is
    // known (so a long sound plays to its end), a minute while it is not.
    static int keepAliveMs(qint64 lengthMs);
    // A PCM WAVE sound with ms of silence after its samples, so that the audio system, which
    // stops taking samples when the player reaches the end, has played every sample of the
    // sound by then. Other data is given back unchanged.
    static QByteArray withSilenceAfter(const QByteArray& data, int ms);
};

} // namespace rb
