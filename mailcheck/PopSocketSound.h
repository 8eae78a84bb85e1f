#pragma once
// The sound code of accounts and alert rules, and how a personal sound file's stored path is
// read back.
//
//   1 .. 12   the built-in sound "Geluid01.wav" .. "Geluid12.wav"
//   14        the personal sound file whose path is stored beside the number
//   anything else (-1 for a missing key, 0, 13, ...) no sound
#include <QString>
#include <cstdint>
#include <memory>

namespace rb { class Sound; }

using SoundNumber = int32_t;

namespace soundnumber {

inline constexpr SoundNumber kFirstBuiltin = 1;
inline constexpr SoundNumber kLastBuiltin = 12;
inline constexpr SoundNumber kPersonalFile = 14;

inline constexpr bool IsBuiltin(SoundNumber n) { return n >= kFirstBuiltin && n <= kLastBuiltin; }

// The built-in sound of a number from 1 to 12 (loaded once and kept); null for any other
// number or a sound that could not be loaded.
std::shared_ptr<rb::Sound> BuiltinSound(SoundNumber number);

// A path in shell form read back as the plain path it stands for, the way a POSIX shell reads
// one word, without any expansion: a backslash keeps the next character as it is (a backslash
// before a line end removes both), text between single quotes is kept as it stands, and
// between double quotes a backslash only escapes $ ` " \ and the line end. Null when a quote
// is left open or the text ends in a lone backslash. Nothing is ever run: the result is only
// used to open the file.
QString PlainPathFromShellPath(const QString& shellPath);

// The file a stored personal sound path names: the path read back from its shell form when
// that names something on disk, else the stored text as it stands (a path stored without
// escapes, which may itself hold a backslash or a quote). Empty when neither names anything.
QString PersonalSoundFile(const QString& storedPath);

} // namespace soundnumber
