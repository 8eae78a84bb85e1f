#include "core/Outside.h"

namespace rb {

Outside& outside()
{
    static Outside o;
    return o;
}

namespace {

// The services installed by higher parts: what resetOutside() goes back to.
Outside& installed()
{
    static Outside o;
    return o;
}

} // namespace

void resetOutside()
{
    outside() = installed();
}

void installOutside(const std::function<void(Outside&)>& install)
{
    install(installed());
    install(outside());
}

QDateTime currentTime()
{
    const auto& now = outside().now;
    return now ? now() : QDateTime::currentDateTimeUtc();
}

} // namespace rb
