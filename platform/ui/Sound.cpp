#include "ui/Sound.h"
#include "ui/SoundOutput.h"
#include "core/SafeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtEndian>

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

// Judged by the contents alone: a file's name does not make it a sound.
bool isSound(const QByteArray& data)
{
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WAVE")
        return isPlayableWave(data);
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForData(data);
    const QString name = type.name();
    return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"))
        || type.inherits(QStringLiteral("audio/mp4")) || type.inherits(QStringLiteral("video/mp4"));
}

} // namespace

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
    if (!isSound(data))
        return nullptr;
    return std::make_shared<Sound>(QFileInfo(path).absoluteFilePath(), std::move(data));
}

void Sound::Play() const
{
    if (auto output = currentSoundOutput())
        output->play(m_file, m_data);
}

} // namespace rb
