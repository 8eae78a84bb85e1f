#pragma once
// The framework's Color: red, green and blue, each from 0 to 255. A plain value, so that code
// which stores colours needs neither a GUI nor a display; QColor converts to and from it.
#include <algorithm>

namespace rb {

struct Color {
    int Red = 0;
    int Green = 0;
    int Blue = 0;

    constexpr Color() = default;
    // Each component is held to 0..255.
    constexpr Color(int red, int green, int blue)
        : Red(std::clamp(red, 0, 255)), Green(std::clamp(green, 0, 255)), Blue(std::clamp(blue, 0, 255))
    {
    }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// The framework's RGB(r, g, b).
constexpr Color RGB(int red, int green, int blue) { return Color(red, green, blue); }

} // namespace rb
