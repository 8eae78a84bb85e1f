#include "core/Outside.h"

namespace rb {

Outside& outside()
{
    static Outside o;
    return o;
}

void resetOutside()
{
    outside() = Outside{};
}

QDateTime currentTime()
{
    const auto& now = outside().now;
    return now ? now() : QDateTime::currentDateTimeUtc();
}

} // namespace rb
