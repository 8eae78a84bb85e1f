// Playing the sound of an account or an alert rule for a new message.
#include "mailcheck/PopSocket.h"
#include "mailcheck/PopSocketSound.h"

#include "resources/BuiltinResources.h"
#include "ui/Sound.h"

#include <QFileInfo>
#include <array>

namespace soundnumber {

std::shared_ptr<rb::Sound> BuiltinSound(SoundNumber number)
{
    using Accessor = SoundPtr (*)();
    static constexpr std::array<Accessor, 12> accessors = {
        &Geluid01, &Geluid02, &Geluid03, &Geluid04, &Geluid05, &Geluid06,
        &Geluid07, &Geluid08, &Geluid09, &Geluid10, &Geluid11, &Geluid12,
    };
    if (!IsBuiltin(number))
        return nullptr;
    return accessors[std::size_t(number - kFirstBuiltin)]();
}

QString PlainPathFromShellPath(const QString& shellPath)
{
    QString out;
    out.reserve(shellPath.size());
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (qsizetype i = 0; i < shellPath.size(); ++i) {
        const QChar c = shellPath.at(i);
        switch (quote) {
        case Quote::Single:
            if (c == u'\'')
                quote = Quote::None;
            else
                out += c;
            break;
        case Quote::Double:
            if (c == u'"') {
                quote = Quote::None;
            } else if (c == u'\\' && i + 1 < shellPath.size()) {
                const QChar next = shellPath.at(i + 1);
                if (next == u'\n') {
                    ++i;
                } else if (next == u'$' || next == u'`' || next == u'"' || next == u'\\') {
                    out += next;
                    ++i;
                } else {
                    out += c;
                }
            } else {
                out += c;
            }
            break;
        case Quote::None:
            if (c == u'\\') {
                if (i + 1 == shellPath.size())
                    return QString();   // a lone backslash at the end
                const QChar next = shellPath.at(++i);
                if (next != u'\n')
                    out += next;
            } else if (c == u'\'') {
                quote = Quote::Single;
            } else if (c == u'"') {
                quote = Quote::Double;
            } else {
                out += c;
            }
            break;
        }
    }
    if (quote != Quote::None)
        return QString();
    return out;
}

QString PersonalSoundFile(const QString& storedPath)
{
    if (storedPath.isEmpty())
        return QString();
    const QString plain = PlainPathFromShellPath(storedPath);
    if (!plain.isEmpty() && QFileInfo::exists(plain))
        return plain;
    if (plain != storedPath && QFileInfo::exists(storedPath))
        return storedPath;
    return QString();
}

} // namespace soundnumber

// Starts the sound and returns at once; a failure of any kind plays nothing and is not
// reported. A personal file is read again at every call, so a replaced file is heard in its
// new form. The sound output keeps each playing sound alive until it ends (at most its length
// plus a margin) and drops a request while the most sounds it allows are playing.
void PopSocket::PlaySound(int32_t number, const QString& path)
{
    std::shared_ptr<rb::Sound> sound;
    if (soundnumber::IsBuiltin(number)) {
        sound = soundnumber::BuiltinSound(number);
    } else if (number == soundnumber::kPersonalFile) {
        // The path is only ever opened as a file, never handed to a shell or a command.
        const QString file = soundnumber::PersonalSoundFile(path);
        if (!file.isEmpty())
            sound = rb::Sound::Open(file);
    }
    if (sound)
        sound->Play();
}
