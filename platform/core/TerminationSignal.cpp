/*
 * Turns a termination signal into a byte in a non-blocking socket pair; ServeTerminationSignal
 * later drains it and runs the stored callback in ordinary code, outside the handler. Installing
 * sets up the pair, the callback and the handlers, removing undoes them, and a read end of -1
 * marks the uninstalled state.
 */
#include "core/TerminationSignal.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace rb {

namespace {

int g_signalPipe[2] = {-1, -1};
std::function<void()> g_serve;

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only write() is called, since it is async-signal-safe. When the buffer is full the lost byte
    // does not matter: unread ones already mark the request.
    if (g_signalPipe[1] >= 0) {
        [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
    }
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

bool InstallTerminationSignals(std::function<void()> serve)
{
    // A second installation keeps the first callback and ignores the new one.
    if (g_signalPipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return false;
    }
    g_serve = std::move(serve);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kTerminationSignals)
        ::sigaction(sig, &action, nullptr);
    return true;
}

void RemoveTerminationSignals()
{
    if (g_signalPipe[0] < 0)
        return;
    for (int sig : kTerminationSignals)
        ::signal(sig, SIG_DFL);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
    g_serve = nullptr;
}

int TerminationSignalFd()
{
    return g_signalPipe[0];
}

bool ServeTerminationSignal()
{
    if (g_signalPipe[0] < 0)
        return false;
    char buffer[16];
    bool signalled = false;
    // Reads until the pair is empty, so several signals lead to one call of the callback.
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0)
        signalled = true;
    if (signalled && g_serve)
        g_serve();
    return signalled;
}

} // namespace rb
