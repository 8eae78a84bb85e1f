// The look at the session bus before start-up connects to it, against sockets of the test's own:
// one that takes connections and never answers, one that answers the authentication opener, one
// that closes, none at all, and addresses of other kinds that are left alone.
#include "core/SessionBusProbe.h"
#include "support/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using rb::SessionBusState;

constexpr int kLimitMs = 300;   // the probe's own limit in these tests; only the silent cases wait it out

// A listening unix socket (a path, or an abstract name when `abstract`).
int listenAt(const std::string& name, bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Serves one connection on its own thread: reads what comes up to the first CR LF (at most 5 s),
// keeps it, then writes the reply, or closes at once when `closeAtOnce`.
class OneShotBus {
public:
    OneShotBus(int listener, QByteArray reply, bool closeAtOnce)
        : m_thread([this, listener, reply, closeAtOnce] {
              pollfd p{listener, POLLIN, 0};
              if (::poll(&p, 1, 5000) != 1)
                  return;
              const int c = ::accept(listener, nullptr, nullptr);
              if (c < 0)
                  return;
              if (!closeAtOnce) {
                  char buffer[256];
                  while (!m_received.contains("\r\n") && m_received.size() < 1024) {
                      pollfd q{c, POLLIN, 0};
                      if (::poll(&q, 1, 5000) != 1)
                          break;
                      const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                      if (n <= 0)
                          break;
                      m_received.append(buffer, n);
                  }
                  (void)::send(c, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
              }
              ::close(c);
          })
    {
    }
    ~OneShotBus() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    QByteArray received() { join(); return m_received; }

private:
    QByteArray m_received;
    std::thread m_thread;
};

class SessionBusProbe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        for (const int fd : fds)
            ::close(fd);
    }
    std::string path(const char* name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)).toStdString(); }
    int listenOn(const std::string& name, bool abstract = false)
    {
        const int fd = listenAt(name, abstract);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    QTemporaryDir dir;
    std::vector<int> fds;
};

TEST_F(SessionBusProbe, TellsASilentBusFromALiveOneAndFromNone)
{
    // Listening sockets that are never served: the kernel completes the connection all the same.
    const std::string silent = path("silent");
    ASSERT_GE(listenOn(silent), 0);
    const std::string abstractName = "lumbrel-probe-test-" + std::to_string(::getpid());
    ASSERT_GE(listenOn(abstractName, true), 0);
    const std::string nobody = path("nobody");

    // The silent path again, each '/' escaped as libdbus may write it.
    QByteArray escaped = QByteArray::fromStdString(silent);
    escaped.replace("/", "%2f");

    struct Case {
        std::string address;
        SessionBusState expected;
    };
    const std::vector<Case> cases = {
        {"unix:path=" + silent, SessionBusState::NoAnswer},
        {"unix:path=" + silent + ",guid=0123456789abcdef0123456789abcdef", SessionBusState::NoAnswer},
        {"unix:abstract=" + abstractName, SessionBusState::NoAnswer},
        {"unix:path=" + escaped.toStdString(), SessionBusState::NoAnswer},
        // Entries are tried in order up to the first that connects.
        {"unix:path=" + nobody + ";unix:path=" + silent, SessionBusState::NoAnswer},
        {"unix:path=" + nobody, SessionBusState::CannotConnect},
        {"unix:path=" + nobody + ";unix:abstract=lumbrel-nobody-" + std::to_string(::getpid()),
         SessionBusState::CannotConnect},
        // What libdbus would go on to try after a failed socket is its own affair.
        {"unix:path=" + nobody + ";tcp:host=127.0.0.1,port=1", SessionBusState::NotProbed},
        {"tcp:host=127.0.0.1,port=1", SessionBusState::NotProbed},
        {"autolaunch:", SessionBusState::NotProbed},
        {"disabled:", SessionBusState::NotProbed},
        {"unix:tmpdir=/tmp", SessionBusState::NotProbed},
        {"unix:path=%zz", SessionBusState::NotProbed},
        {"no address at all", SessionBusState::NotProbed},
        {"", SessionBusState::NotProbed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rb::probeSessionBus(c.address.c_str(), nullptr, kLimitMs), c.expected) << c.address;
}

TEST_F(SessionBusProbe, ABusThatAnswersOrClosesIsAlive)
{
    const std::string answering = path("answering");
    const int listener = listenOn(answering);
    ASSERT_GE(listener, 0);
    {
        OneShotBus bus(listener, "OK 1234\r\n", false);
        // A generous limit: the answer ends the wait.
        EXPECT_EQ(rb::probeSessionBus(("unix:path=" + answering).c_str(), nullptr, 10000), SessionBusState::Answered);
        // The opener: a NUL byte, then the EXTERNAL mechanism with the decimal user id in hex.
        QByteArray expected(1, '\0');
        expected += "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        EXPECT_EQ(bus.received(), expected);
    }
    {
        OneShotBus bus(listener, "REJECTED EXTERNAL\r\n", false);
        EXPECT_EQ(rb::probeSessionBus(("unix:path=" + answering).c_str(), nullptr, 10000), SessionBusState::Answered);
    }
    {
        OneShotBus bus(listener, {}, true);
        EXPECT_EQ(rb::probeSessionBus(("unix:path=" + answering).c_str(), nullptr, 10000), SessionBusState::Answered);
    }
}

TEST_F(SessionBusProbe, WithoutAnAddressLooksAtTheRuntimeFolder)
{
    // No socket there (and no folder): nothing is probed, libdbus goes its own way.
    EXPECT_EQ(rb::probeSessionBus(nullptr, nullptr, kLimitMs), SessionBusState::NotProbed);
    EXPECT_EQ(rb::probeSessionBus(nullptr, dir.path().toUtf8().constData(), kLimitMs), SessionBusState::NotProbed);
    // A plain file named bus is no socket.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    {
        QFile f(runtime + QStringLiteral("/bus"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(rb::probeSessionBus(nullptr, runtime.toUtf8().constData(), kLimitMs), SessionBusState::NotProbed);
    // A silent socket <runtime>/bus.
    ASSERT_GE(listenOn(path("bus")), 0);
    EXPECT_EQ(rb::probeSessionBus(nullptr, dir.path().toUtf8().constData(), kLimitMs), SessionBusState::NoAnswer);
}

// The test's own bus daemon answers the opener.
TEST_F(SessionBusProbe, ARealBusAnswers)
{
    REQUIRE_BUS();
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(rb::probeSessionBus(address.constData(), nullptr, 10000), SessionBusState::Answered) << address.constData();
}

} // namespace
