#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) as a request to quit: a handler writes a byte
// into a self-pipe, and whoever serves the request reads it there, the event loop (through a
// notifier on readFd()) or a wait outside it, such as a converter run, which must not hold the
// program up. No Qt, so that the document's code can look without the application.
#include <functional>

namespace rb {

// Makes the pipe and installs the handlers; serve is what a request does (the application's
// quit). False when the pipe could not be made (the signals then keep their usual effect).
bool InstallTerminationSignals(std::function<void()> serve);
// The default handlers again; the pipe is closed.
void RemoveTerminationSignals();
// The pipe's read end, -1 when none is installed.
int TerminationSignalFd();
// When a termination signal has come since the last look, the request is served (serve of
// InstallTerminationSignals) and true given. False without one, and when none is installed.
bool ServeTerminationSignal();

} // namespace rb
