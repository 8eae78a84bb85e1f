#include "core/Outside.h"

#include <QElapsedTimer>
#include <time.h>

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

qint64 elapsedMilliseconds()
{
    if (const auto& elapsed = outside().elapsedMs)
        return elapsed();
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // A system without that clock: the monotonic one, which at least never goes back.
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

} // namespace rb
