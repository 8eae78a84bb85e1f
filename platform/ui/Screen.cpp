/*
 * Reads a display's full and available geometry from Qt, unless outside() supplies a screen
 * function, which then answers instead.
 */
#include "ui/Screen.h"

#include "core/Outside.h"

#include <QGuiApplication>
#include <QScreen>

namespace rb {

ScreenArea Screen(int index)
{
    if (const auto& screen = outside().screen)
        return screen(index);
    QScreen* screen = nullptr;
    if (index == 0)
        screen = QGuiApplication::primaryScreen();
    else {
        const auto screens = QGuiApplication::screens();
        if (index > 0 && index < screens.size())
            screen = screens.at(index);
    }
    // Reached with null for a negative or too large index, or when no primary screen exists.
    if (!screen)
        return {};
    return {screen->geometry(), screen->availableGeometry()};
}

int ScreenCount() { return int(QGuiApplication::screens().size()); }

} // namespace rb
