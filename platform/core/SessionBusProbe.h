#pragma once
// A quick look at the session bus before anything of Qt or libdbus connects to it. libdbus waits
// for the bus's first answers without a time limit, so a bus daemon that still takes connections
// but has stopped answering (stopped, deadlocked) would hang the program in its start-up for good.
// This probe speaks only the first line of the bus's authentication, over a plain socket, with a
// time limit.

namespace rb {

enum class SessionBusState {
    NotProbed,      // no address this probe understands (another transport, none at all): left alone
    CannotConnect,  // nothing listens at the address: libdbus fails at once there
    Answered,       // the bus answered (or closed the connection): it is alive
    NoAnswer,       // it took the connection but did not answer in time
};

// Probes the bus of this address (the value of DBUS_SESSION_BUS_ADDRESS; null when unset, then
// <runtimeDir>/bus when that is a socket of this user) within timeLimitMs in all.
SessionBusState probeSessionBus(const char* address, const char* runtimeDir, int timeLimitMs);

// Probes this process's session bus; when it does not answer, turns the bus off for this process
// (DBUS_SESSION_BUS_ADDRESS=disabled:) and says so on standard error. Call it before anything
// connects to the bus.
void disableSessionBusWhenSilent(int timeLimitMs = 2000);

} // namespace rb
