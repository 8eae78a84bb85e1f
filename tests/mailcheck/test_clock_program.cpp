// The real program keeps checking at its interval when the wall clock is set back by an hour.
// The program runs under libfaketime, whose offset is read from a file the test rewrites; the
// monotonic and boot-time clocks stay real. An account with the interval 0 is due at every
// tick of the program's 15-second clock; the test's own POP3 server counts the checks.
#include "FakeNotifications.h"
#include "Pop3TestKit.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using programtest::pollUntil;

namespace {

// The libfaketime library as Debian installs it (package faketime); empty when missing.
QString fakeTimeLibrary()
{
    QStringList candidates;
    for (const QFileInfo& dir : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates << dir.filePath() + QStringLiteral("/faketime/libfaketime.so.1");
    candidates << QStringLiteral("/usr/lib/faketime/libfaketime.so.1")
               << QStringLiteral("/usr/local/lib/faketime/libfaketime.so.1");
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    return {};
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

TEST(ClockProgram, ChecksGoOnAtTheirIntervalAfterTheWallClockIsSetBackAnHour)
{
    REQUIRE_DISPLAY();
    REQUIRE_TRAY();
    REQUIRE_PRIVATE_BUS();
    const QString library = fakeTimeLibrary();
    ASSERT_FALSE(library.isEmpty()) << "libfaketime is missing (Debian package faketime, installed by setup.sh)";
    notifytest::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.isServing());

    pop3test::ScriptedServer server;
    server.messages = {pop3test::makeMessage("someone@example.net", "old", "there at the start\r\n")};
    auto checks = [&] { return int(server.commands.count("STAT")); };

    programtest::ProgramRun program(*testenv::var("TEST_DISPLAY"));
    ASSERT_TRUE(program.isValid());
    program.useBus(notifytest::privateBusAddress());
    const QString offsetFile = program.path(QStringLiteral("faketime-offset"));
    ASSERT_TRUE(writeText(offsetFile, "+0\n"));
    program.setEnv(QStringLiteral("LD_PRELOAD"), library);
    program.setEnv(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), offsetFile);
    program.setEnv(QStringLiteral("FAKETIME_CACHE_DURATION"), QStringLiteral("1"));
    program.setEnv(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));

    QString error;
    const QString field = program.encipheredPassword(server.pass, &error);
    ASSERT_FALSE(field.isEmpty()) << error.toStdString();
    const QString account = QStringLiteral("clock@example.test");
    const programtest::Account entry{.email = account,
                                     .port = server.port(),
                                     .user = server.user,
                                     .passwordField = field,
                                     .interval = 0};
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText({entry}, {})).isEmpty());
    ASSERT_TRUE(program.start()) << programtest::ProgramRun::defaultBinary().toStdString();

    // The forced first check, then one at a tick of the clock.
    ASSERT_TRUE(pollUntil([&] { return notifications.posted(account, QStringLiteral("1 bericht op server.")); }, 30000));
    ASSERT_TRUE(pollUntil([&] { return checks() >= 2; }, 25000)) << checks() << " checks";

    // The wall clock goes back an hour (what the program's environment reads proves it).
    ASSERT_TRUE(writeText(offsetFile, "-3600\n"));
    const QByteArray faked = programtest::runTool(program.environment(), QStringLiteral("date"), {QStringLiteral("+%s")});
    const qint64 realNow = QDateTime::currentSecsSinceEpoch();
    ASSERT_NEAR(double(faked.trimmed().toLongLong()), double(realNow - 3600), 30.0) << faked.toStdString();

    // Checks go on at the next ticks.
    const int before = checks();
    EXPECT_TRUE(pollUntil([&] { return checks() >= before + 2; }, 40000)) << checks() - before << " checks after the set-back";
    EXPECT_TRUE(program.running());

    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}
