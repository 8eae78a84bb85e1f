#include "core/SessionBusProbe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace rb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxEntries = 16;     // entries of one address looked at
constexpr std::size_t kMaxAnswer = 512;     // bytes of the answer read at most

struct SocketAddress {
    std::string name;
    bool abstract = false;
};

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An address value with its %XX escapes undone; false when an escape is broken.
bool unescape(const std::string& text, std::string* out)
{
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(char(high * 16 + low));
        i += 2;
    }
    return true;
}

// The socket of one entry ("unix:path=..." or "unix:abstract=...", other keys ignored); false
// for any other entry.
bool parseEntry(const std::string& entry, SocketAddress* out)
{
    static const std::string kUnix = "unix:";
    if (entry.compare(0, kUnix.size(), kUnix) != 0)
        return false;
    bool found = false;
    std::size_t at = kUnix.size();
    while (at <= entry.size()) {
        std::size_t end = entry.find(',', at);
        if (end == std::string::npos)
            end = entry.size();
        const std::string pair = entry.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            const std::string key = pair.substr(0, eq);
            if (key == "path" || key == "abstract") {
                if (found || !unescape(pair.substr(eq + 1), &out->name) || out->name.empty())
                    return false;
                out->abstract = key == "abstract";
                found = true;
            }
        }
        at = end + 1;
    }
    return found;
}

enum class Attempt { CannotConnect, Answered, NoAnswer };

// Waits for the socket to be ready for these events until the deadline; false when the time is up.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

Attempt tryBus(const SocketAddress& address, Clock::time_point deadline)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path ends in a NUL byte, an abstract name starts with one.
    if (address.name.size() > sizeof(sa.sun_path) - 1)
        return Attempt::CannotConnect;
    const std::size_t skip = address.abstract ? 1 : 0;
    std::memcpy(sa.sun_path + skip, address.name.data(), address.name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + skip + address.name.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Attempt::CannotConnect;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // A full backlog (a daemon that no longer accepts) refuses with EAGAIN: tried again until the
    // time is up, as libdbus would wait for it without end.
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0)
            break;
        if (errno == EISCONN)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EINPROGRESS)
            return Attempt::CannotConnect;
        if (errno == EINPROGRESS) {
            if (!waitFor(fd, POLLOUT, deadline))
                return Attempt::NoAnswer;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return Attempt::CannotConnect;
            break;
        }
        if (msLeft(deadline) == 0)
            return Attempt::NoAnswer;
        ::poll(nullptr, 0, std::min(50, msLeft(deadline)));
    }

    // The opener of the authentication: a NUL byte, then the EXTERNAL mechanism with this user's
    // id (its decimal digits in hex).
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    const std::string uid = std::to_string(::getuid());
    static const char kHex[] = "0123456789abcdef";
    for (const char c : uid) {
        hello.push_back(kHex[(unsigned char)c >> 4]);
        hello.push_back(kHex[(unsigned char)c & 0xf]);
    }
    hello += "\r\n";
    std::size_t sent = 0;
    while (sent < hello.size()) {
        const ssize_t n = ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline))
                return Attempt::NoAnswer;
            continue;
        }
        return Attempt::Answered;   // the connection was dropped: libdbus fails at once there
    }

    // Any answer will do ("OK <guid>", "REJECTED ..."), and so does a closed connection: only
    // silence until the deadline counts as no answer.
    char buffer[kMaxAnswer];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return Attempt::NoAnswer;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return Attempt::Answered;
    }
}

} // namespace

SessionBusState probeSessionBus(const char* address, const char* runtimeDir, int timeLimitMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    std::vector<SocketAddress> sockets;
    bool otherTransport = false;   // an entry of another kind follows the sockets
    if (!address) {
        // Where libdbus looks when the variable is unset.
        if (!runtimeDir || !*runtimeDir)
            return SessionBusState::NotProbed;
        const std::string path = std::string(runtimeDir) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
            return SessionBusState::NotProbed;
        sockets.push_back({path, false});
    } else {
        const std::string text = address;
        for (std::size_t at = 0; at < text.size() && sockets.size() < kMaxEntries;) {
            std::size_t end = text.find(';', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string entry = text.substr(at, end - at);
            at = end + 1;
            if (entry.empty())
                continue;
            SocketAddress socket;
            if (!parseEntry(entry, &socket)) {
                otherTransport = true;
                break;
            }
            sockets.push_back(socket);
        }
    }
    if (sockets.empty())
        return SessionBusState::NotProbed;
    // Tried in order, as libdbus does, up to the first that connects; what libdbus would try after
    // them is left to it.
    for (const SocketAddress& socket : sockets) {
        switch (tryBus(socket, deadline)) {
        case Attempt::Answered:
            return SessionBusState::Answered;
        case Attempt::NoAnswer:
            return SessionBusState::NoAnswer;
        case Attempt::CannotConnect:
            break;
        }
    }
    return otherTransport ? SessionBusState::NotProbed : SessionBusState::CannotConnect;
}

void disableSessionBusWhenSilent(int timeLimitMs)
{
    if (probeSessionBus(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), timeLimitMs) !=
        SessionBusState::NoAnswer)
        return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::fprintf(stderr, "lumbrel: the session bus did not answer; notifications are shown in the program's "
                         "own windows\n");
}

} // namespace rb
