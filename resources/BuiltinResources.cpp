/*
 * Hands out the built-in sounds and pictures from one shared state that is made on first use. A
 * sound request turns its number into a slot and a file name, opens the file once and arranges the
 * release at the end of the event loop. After that release the kept pointers are gone and the
 * state refuses new sound loads. Pictures take a simpler path, and only the product picture is
 * kept.
 */
#include "resources/BuiltinResources.h"
#include "core/Outside.h"

#include <QCoreApplication>
#include <QObject>
#include <array>

namespace {

constexpr int kSoundCount = 12;

// Per sound: whether its one load has been made, and what it gave.
struct SoundSlot {
    bool loaded = false;
    SoundPtr permaSound;
};

struct State {
    std::array<SoundSlot, kSoundCount> sounds;
    PicturePtr productPicture;
    bool released = false;
    bool releaseHooked = false;
};

State& state()
{
    static State s;
    return s;
}

// Release the sounds when the event loop ends, while the application object still exists.
void hookRelease()
{
    auto& s = state();
    if (s.releaseHooked)
        return;
    if (auto* core = QCoreApplication::instance()) {
        QObject::connect(core, &QCoreApplication::aboutToQuit, core, [] { ReleaseBuiltinSounds(); });
        s.releaseHooked = true;
    }
}

SoundPtr builtinSound(int number)
{
    auto& s = state();
    // The number must be 1 to 12, giving index 0 to 11; with anything else at() throws.
    SoundSlot& slot = s.sounds.at(std::size_t(number - 1));
    if (!slot.loaded) {
        // Marked before the attempt, so that a failure is remembered as well as a success.
        slot.loaded = true;
        if (s.released)
            return nullptr;
        if (const auto folder = BuiltinResourcesFolder()) {
            // The number is padded to two digits: 3 gives "Geluid03.wav".
            if (const auto file = folder->Child(QStringLiteral("Geluid%1.wav").arg(number, 2, 10, QLatin1Char('0'))))
                slot.permaSound = rb::Sound::Open(file->NativePath());
        }
        hookRelease();
    }
    return slot.permaSound;
}

} // namespace

SoundPtr Geluid01() { return builtinSound(1); }
SoundPtr Geluid02() { return builtinSound(2); }
SoundPtr Geluid03() { return builtinSound(3); }
SoundPtr Geluid04() { return builtinSound(4); }
SoundPtr Geluid05() { return builtinSound(5); }
SoundPtr Geluid06() { return builtinSound(6); }
SoundPtr Geluid07() { return builtinSound(7); }
SoundPtr Geluid08() { return builtinSound(8); }
SoundPtr Geluid09() { return builtinSound(9); }
SoundPtr Geluid10() { return builtinSound(10); }
SoundPtr Geluid11() { return builtinSound(11); }
SoundPtr Geluid12() { return builtinSound(12); }

PicturePtr Lumbrel()
{
    auto& s = state();
    if (!s.productPicture) {
        if (const auto folder = BuiltinResourcesFolder()) {
            if (const auto file = folder->Child(QStringLiteral("Lumbrel.png")))
                s.productPicture = rb::Picture::Open(file->NativePath());
        }
    }
    return s.productPicture;
}

PicturePtr OpenPictureWithMask(const QString& name)
{
    const auto folder = BuiltinResourcesFolder();
    if (!folder)
        return nullptr;
    const auto file = folder->Child(name + QStringLiteral(".png"));
    if (!file || !file->Exists())
        return nullptr;
    return rb::Picture::OpenPng(file->NativePath());
}

void ReleaseBuiltinSounds()
{
    auto& s = state();
    s.released = true;
    // Drops only this file's reference: a caller that still holds the pointer keeps its sound
    // alive.
    for (auto& slot : s.sounds)
        slot.permaSound.reset();
}

rb::FolderItemPtr BuiltinResourcesFolder()
{
    const auto& folder = rb::outside().builtinResourcesFolder;
    return folder ? folder() : rb::ResourcesFolder();
}

void resetBuiltinResources()
{
    auto& s = state();
    // Clears the loaded marks too, so files are read again. releaseHooked stays set, because the
    // connection made earlier still stands and a second one is not needed.
    s.sounds = {};
    s.productPicture.reset();
    s.released = false;
}
