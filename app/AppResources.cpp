#include "app/App.h"

// Built-in pictures and sounds: not written yet.
std::shared_ptr<rb::Picture> App::OpenPictureWithMask(const QString&) { return nullptr; }
