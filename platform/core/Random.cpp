/*
 * Draws a whole number from low to high, both included.
 */
#include "core/Random.h"
#include "core/Outside.h"

#include <QRandomGenerator>

namespace rb {

int Random::InRange(int low, int high)
{
    if (outside().randomInRange)
        return outside().randomInRange(low, high);
    if (high <= low)
        return low;
    // bounded leaves out its upper end, hence the + 1, done in 64 bits so that the largest int
    // does not overflow.
    return static_cast<int>(QRandomGenerator::global()->bounded(static_cast<qint64>(low),
                                                                 static_cast<qint64>(high) + 1));
}

} // namespace rb
