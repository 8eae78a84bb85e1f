#pragma once
// Access to the services that run-tests.sh starts. A test that needs a service which is not
// running calls the matching REQUIRE_ macro, which skips it with a clear message.
#include <QString>
#include <optional>

namespace testenv {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<QString> var(const char* name);

// Plain and TLS POP3 ports of the test Dovecot, its CA file, the maildir of the test user
// and that user's name and password.
int pop3Port();
int pop3sPort();
QString caFile();
QString maildir();
QString pop3User();
QString pop3Password();

// Puts one message into the test maildir as a new message; returns its file path.
QString deliver(const QByteArray& message);

// The folder with the program's build (build/), and the source tree.
QString buildDir();
QString sourceDir();

} // namespace testenv

#define REQUIRE_ENV(name, what)                                                          \
    do {                                                                                 \
        if (!testenv::var(name))                                                         \
            GTEST_SKIP() << "needs " what " (" name " is not set; run through ./run-tests.sh)"; \
    } while (0)
#define REQUIRE_DOVECOT() REQUIRE_ENV("TEST_POP3_PORT", "the test POP3 server")
#define REQUIRE_DISPLAY() REQUIRE_ENV("TEST_DISPLAY", "the test X server and tray")
#define REQUIRE_BUS() REQUIRE_ENV("DBUS_SESSION_BUS_ADDRESS", "the private test session bus")
#define REQUIRE_PULSE() REQUIRE_ENV("TEST_PULSE_SINK", "the PulseAudio null sink")
#define REQUIRE_TRAY() REQUIRE_ENV("TEST_TRAY", "the test tray")

// Waits, running the event loop, until a condition holds; fails the test when it does not hold
// within the time limit. (Qt's QTRY_ macros only return from the function in a GoogleTest test,
// they do not fail it.)
#include <QTest>
#define EXPECT_EVENTUALLY(condition, milliseconds)                                          \
    EXPECT_TRUE(QTest::qWaitFor([&]() -> bool { return bool(condition); }, (milliseconds)))  \
        << "still false after " << (milliseconds) << " ms: " #condition
#define ASSERT_EVENTUALLY(condition, milliseconds)                                          \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return bool(condition); }, (milliseconds)))  \
        << "still false after " << (milliseconds) << " ms: " #condition
