#pragma once
// The framework's Sound: a sound file loaded once, played without waiting for it to end.
#include <QByteArray>
#include <QString>
#include <memory>

namespace rb {

class Sound {
public:
    Sound(QString file, QByteArray data);

    // The sound in a file, or null when the file is missing, is a folder, cannot be read or
    // does not hold a sound the program can play (WAV, MP3, AAC, QuickTime/MPEG-4, ...).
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

} // namespace rb
