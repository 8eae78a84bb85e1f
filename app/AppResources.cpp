#include "app/App.h"
#include "resources/BuiltinResources.h"

// The picture name + ".png" from the Resources folder, read again on every call.
std::shared_ptr<rb::Picture> App::OpenPictureWithMask(const QString& name)
{
    return ::OpenPictureWithMask(name);
}
