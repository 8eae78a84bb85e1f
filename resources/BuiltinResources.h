#pragma once
// The program's built-in sounds and product picture, loaded by name from the Resources folder.
//
// Each of the twelve sounds is loaded on its first request and kept for the run; a load that
// failed is not tried again, so a sound missing at its first request stays silent. The product
// picture is kept once loaded and tried again on every request while it cannot be loaded.
// A missing or unreadable file gives nothing, never an error.
#include "core/FolderItem.h"
#include "ui/Picture.h"
#include "ui/Sound.h"

#include <functional>
#include <memory>

using SoundPtr = std::shared_ptr<rb::Sound>;
using PicturePtr = std::shared_ptr<rb::Picture>;

// "Geluid01.wav" ... "Geluid12.wav".
SoundPtr Geluid01();
SoundPtr Geluid02();
SoundPtr Geluid03();
SoundPtr Geluid04();
SoundPtr Geluid05();
SoundPtr Geluid06();
SoundPtr Geluid07();
SoundPtr Geluid08();
SoundPtr Geluid09();
SoundPtr Geluid10();
SoundPtr Geluid11();
SoundPtr Geluid12();

// "Lumbrel.png", the product picture.
PicturePtr Lumbrel();

// A PNG picture with its transparency, read from the Resources folder as name + ".png" on every
// call (".png" is always added); nothing when the file is not there or is not a PNG picture.
// App::OpenPictureWithMask.
PicturePtr OpenPictureWithMask(const QString& name);

// Releases the loaded sounds. Runs when the event loop ends, before the application object
// goes; a sound requested after that is not loaded again.
void ReleaseBuiltinSounds();

// The folder the built-in resources are read from: the program's Resources folder.
rb::FolderItemPtr BuiltinResourcesFolder();

// The folder the resources are read from is rb::outside().builtinResourcesFolder when a test
// set it. Forgets every loaded sound and picture, as at the start of a run (tests).
void resetBuiltinResources();
