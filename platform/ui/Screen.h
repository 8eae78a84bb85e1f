#pragma once
// The framework's Screen(i): the geometry of one display and its usable area (the part that
// panels and docks leave free). Screen 0 is the main screen.
#include <QRect>

namespace rb {

struct ScreenArea {
    QRect full;
    QRect available;

    int Left() const { return full.x(); }
    int Top() const { return full.y(); }
    int Width() const { return full.width(); }
    int Height() const { return full.height(); }
    int AvailableLeft() const { return available.x(); }
    int AvailableTop() const { return available.y(); }
    int AvailableWidth() const { return available.width(); }
    int AvailableHeight() const { return available.height(); }
};

// The screen with that index (0: the main screen); an index out of range gives an empty area.
ScreenArea Screen(int index);
int ScreenCount();

} // namespace rb
