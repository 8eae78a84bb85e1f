#pragma once
// The framework's Random: whole numbers drawn evenly from a closed range.
// Draws go through rb::outside().randomInRange when a test set it.

namespace rb {

class Random {
public:
    // A whole number from low to high, both included; low when high < low.
    int InRange(int low, int high);
};

} // namespace rb
