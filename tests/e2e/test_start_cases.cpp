// Start-up with preference files that used to go wrong, in the real program: a file written on
// one line is read (its account is checked) and made owner-only; a file cut short is not read in
// part but moved aside whole, and the user is told where it went; an account whose stored
// password does not decipher is never logged in with an empty password, and the user is told,
// as about the pass phrase made at that start; links that go round at the file's path are told;
// a termination signal while the converter hangs ends the program at once.
#include "FakeNotifications.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

using programtest::pollUntil;

// A POP3 server that says yes to everything and writes down every command, per connection.
class RecordingPop3Server {
public:
    RecordingPop3Server()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->write("+OK ready\r\n");
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    while (s->canReadLine()) {
                        const QByteArray line = s->readLine().trimmed();
                        m_commands << QString::fromLatin1(line);
                        s->write(line.startsWith("STAT") ? "+OK 0 0\r\n" : "+OK\r\n");
                    }
                });
            }
        });
    }
    bool listening() const { return m_server.isListening(); }
    int port() const { return m_server.serverPort(); }
    const QStringList& commands() const { return m_commands; }

private:
    QTcpServer m_server;
    QStringList m_commands;
};

QString describe(const QList<notifytest::NotifyCall>& calls)
{
    QString s;
    for (const auto& c : calls)
        s += QStringLiteral("[%1 | %2]\n").arg(c.summary, c.body);
    return s;
}

class StartCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        REQUIRE_TRAY();
        REQUIRE_PRIVATE_BUS();
        ASSERT_TRUE(pop3.listening());
        notifier = std::make_unique<notifytest::FakeNotificationServer>();
        ASSERT_TRUE(notifications().isServing());
        program.useBus(notifytest::privateBusAddress());
    }
    void TearDown() override
    {
        if (program.running())
            program.stop(10000);
    }
    programtest::Account account(const QString& user) const
    {
        return {.email = user + QStringLiteral("@example.test"), .port = pop3.port(), .user = user, .interval = 60};
    }

    const notifytest::FakeNotificationServer& notifications() const { return *notifier; }

    RecordingPop3Server pop3;
    std::unique_ptr<notifytest::FakeNotificationServer> notifier;
    programtest::ProgramRun program{testenv::var("TEST_DISPLAY").value_or(QString())};
};

// The file, written on one line and readable by everybody (it holds enciphered passwords), is
// read, and only its owner may read it from then on.
TEST_F(StartCases, AFileOnOneLineIsReadAndMadeOwnerOnly)
{
    QString text = programtest::preferenceText({account(QStringLiteral("oneline"))}, {});
    text.remove(u'\n').remove(u'\t');
    const QString file = program.writePreferences(text);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(pollUntil([&] { return pop3.commands().contains(QStringLiteral("USER oneline")); }, 20000))
        << pop3.commands().join(u' ').toStdString();
    EXPECT_FALSE(notifications().posted(QStringLiteral("Voorkeuren"), QString())) << describe(notifications().calls()).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Links that go round at the preference path: the user is told at start that the file cannot
// be read now, and why; the links stay as they are.
TEST_F(StartCases, ALinkLoopIsToldAtStart)
{
    QDir().mkpath(program.config());
    const QString file = program.config() + QStringLiteral("/Lumbrel Voorkeuren.plist");
    const QString other = program.config() + QStringLiteral("/other.plist");
    ASSERT_TRUE(QFile::link(other, file));
    ASSERT_TRUE(QFile::link(file, other));
    ASSERT_TRUE(program.start());
    const QString told = QStringLiteral("Het voorkeurenbestand kan nu niet worden gelezen.");
    ASSERT_TRUE(pollUntil([&] { return notifications().posted(QStringLiteral("Voorkeuren"), told); }, 20000))
        << describe(notifications().calls()).toStdString();
    for (const auto& c : notifications().calls())
        if (c.body.startsWith(told)) {
            EXPECT_TRUE(c.body.contains(file)) << c.body.toStdString();
            EXPECT_TRUE(c.body.contains(QString::fromLocal8Bit(std::strerror(ELOOP)))) << c.body.toStdString();
        }
    ASSERT_TRUE(program.stop(10000));
    EXPECT_EQ(QFileInfo(file).symLinkTarget(), other);
    EXPECT_EQ(QFileInfo(other).symLinkTarget(), file);
}

// A converter that hangs while start-up reads a binary file: a termination signal ends the
// program at once (not after the converter's time limit), the converter is stopped, and the file
// and its folder are as they were.
TEST_F(StartCases, ATerminationSignalDuringAHungConversionEndsTheProgramPromptly)
{
    const QString converter = QFileInfo(programtest::ProgramRun::defaultBinary()).absolutePath() + QStringLiteral("/lumbrel-plutil");
    const QString file = program.writePreferences(programtest::preferenceText({account(QStringLiteral("bin"))}, {}));
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(QProcess::execute(converter, {QStringLiteral("-convert"), QStringLiteral("binary1"), file}), 0);
    const QByteArray binary = programtest::readFile(file);
    ASSERT_TRUE(binary.startsWith("bplist"));
    const QStringList before = QDir(program.config()).entryList(QDir::Files | QDir::Hidden);

    const QString started = program.path(QStringLiteral("converter.pid"));
    const QString hung = program.path(QStringLiteral("hung-converter.sh"));
    {
        QFile script(hung);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1.new' && mv '%1.new' '%1'\nexec sleep 120\n").arg(started).toUtf8());
    }
    QFile::setPermissions(hung, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    program.setEnv(QStringLiteral("LUMBREL_TEST_CONVERTER"), hung);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(pollUntil([&] { return QFileInfo::exists(started); }, 20000)) << "the converter did not start";
    const QByteArray pid = programtest::readFile(started).trimmed();

    program.process().terminate();
    EXPECT_TRUE(program.waitForExit(5000)) << "the program waited for the converter";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(pollUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/cmdline"))
                                    || programtest::readFile(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/cmdline")).isEmpty(); },
                          5000))
        << "the converter " << pid.constData() << " still runs";
    EXPECT_EQ(programtest::readFile(file), binary);
    EXPECT_EQ(QDir(program.config()).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(StartCases, AFileCutShortIsMovedAsideWholeAndTheUserIsTold)
{
    const QString full = programtest::preferenceText({account(QStringLiteral("cut"))}, {});
    const QByteArray cut = full.toUtf8().left(full.toUtf8().indexOf("<key>Alerts</key>"));
    const QString file = program.writePreferences(QString::fromUtf8(cut));
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(program.start());
    const QString told = QStringLiteral("Het voorkeurenbestand kon niet worden gelezen. Het is bewaard als: ");
    ASSERT_TRUE(pollUntil([&] { return notifications().posted(QStringLiteral("Voorkeuren"), told); }, 20000))
        << describe(notifications().calls()).toStdString();
    QString movedTo;
    int told_times = 0;
    for (const auto& c : notifications().calls())
        if (c.summary == QStringLiteral("Voorkeuren") && c.body.startsWith(told)) {
            movedTo = c.body.mid(told.size());
            ++told_times;
        }
    EXPECT_EQ(told_times, 1);
    EXPECT_TRUE(QFileInfo(movedTo).fileName().startsWith(QStringLiteral("Lumbrel Voorkeuren (unreadable ")))
        << movedTo.toStdString();
    EXPECT_EQ(programtest::readFile(movedTo), cut) << "kept whole";
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(pop3.commands().contains(QStringLiteral("USER cut"))) << "the account was read from a part of the file";
}

TEST_F(StartCases, AnUndecipherablePasswordIsNeverSentAndTheUserIsTold)
{
    // No pass phrase yet: the program makes one at this start, so a stored password cannot
    // decipher. The other account has no password field and is checked as before.
    programtest::Account locked = account(QStringLiteral("locked"));
    locked.passwordField = QStringLiteral("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_FALSE(program.writePreferences(programtest::preferenceText({locked, account(QStringLiteral("open"))}, {})).isEmpty());
    ASSERT_TRUE(program.start());
    // The locked account comes first in the file: had it been checked, its login would have come
    // no later than the other account's.
    ASSERT_TRUE(pollUntil([&] { return pop3.commands().contains(QStringLiteral("STAT")); }, 20000))
        << pop3.commands().join(u' ').toStdString();
    EXPECT_FALSE(pop3.commands().contains(QStringLiteral("USER locked"))) << pop3.commands().join(u' ').toStdString();
    EXPECT_TRUE(pop3.commands().contains(QStringLiteral("USER open")));

    const auto calls = notifications().calls();
    int passPhrase = 0, again = 0;
    for (const auto& c : calls) {
        passPhrase += c.summary == QStringLiteral("Voorkeuren") && c.body.startsWith(QStringLiteral("Er is een nieuwe wachtwoordsleutel gemaakt."));
        again += c.summary == QStringLiteral("Voorkeuren")
            && c.body.startsWith(QStringLiteral("Het bewaarde wachtwoord kon niet worden gelezen. Voer het opnieuw in bij Voorkeuren"))
            && c.body.contains(QStringLiteral("Account: locked@example.test"));
        EXPECT_NE(c.body, QStringLiteral("Onjuist Wachtwoord.")) << "a login failed";
    }
    EXPECT_EQ(passPhrase, 1) << describe(calls).toStdString();
    EXPECT_EQ(again, 1) << describe(calls).toStdString();
}

} // namespace
