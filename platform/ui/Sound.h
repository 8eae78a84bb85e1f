#pragma once
// The framework's Sound: a sound file loaded once, played without waiting for it to end.
#include <QByteArray>
#include <QString>
#include <memory>

namespace rb {

class SoundOutput;

// Whether data is a sound by its contents: a PCM or float WAVE file with samples, an MPEG audio
// stream (MP3) or an ADTS stream (AAC), each perhaps after ID3 tags, or a QuickTime or MPEG-4
// file (mov, m4a, mp4) whose media lies in the file itself. Playlists (m3u, HLS, pls, asx ...)
// and every other file that names a resource elsewhere are not sounds, whatever their names.
bool IsSoundData(const QByteArray& data);

class Sound {
public:
    Sound(QString file, QByteArray data);

    // The sound in a file, or null when the file is missing, is a folder, cannot be read or
    // does not hold a sound the program can play (IsSoundData).
    static std::shared_ptr<Sound> Open(const QString& path);

    // Starts the sound and returns at once. Playing a sound that is still playing starts a
    // second copy over the first.
    void Play() const;

    const QString& File() const { return m_file; }
    const QByteArray& Data() const { return m_data; }

private:
    QString m_file;
    QByteArray m_data;
};

// The one sound a window plays as a preview: playing another stops the one before, and Stop()
// (or the preview's own end) silences it before its end. No other sound is touched.
class SoundPreview {
public:
    SoundPreview() = default;
    ~SoundPreview();
    SoundPreview(const SoundPreview&) = delete;
    SoundPreview& operator=(const SoundPreview&) = delete;

    void Play(const Sound& sound);
    void Stop();

private:
    std::shared_ptr<SoundOutput> m_output;
    quint64 m_playing = 0;
};

} // namespace rb
