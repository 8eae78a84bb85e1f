// Hostile and odd preference files through the real program: each case starts the program with
// the file, opens the preferences window from the tray menu and stops the program, which closes
// the window and so writes the file; then the file is looked at, with plistlib where another
// reader's view matters. A string of 640,000 "&" (start-up used to take 24 seconds over it; the
// time to the start notification is printed), a file whose save would pass the reader's element
// limit, binary strings with line feeds, carriage returns, tabs and a NUL, a CDATA marker inside
// a comment, and a disk that fills up while a binary file is converted. Runs alone: it clicks
// on the shared display.
#include "FakeNotifications.h"
#include "support/ProgramRun.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using programtest::pollUntil;
using programtest::readFile;
using programtest::runTool;

const QString kTold = QStringLiteral("Het voorkeurenbestand kon niet worden gelezen. Het is bewaard als: ");
const QString kToldNow = QStringLiteral("Het voorkeurenbestand kan nu niet worden gelezen.");

// plistlib writes a file from JSON (format "binary" or "xml").
bool plistlibWrite(const QString& file, const QByteArray& json, const char* format)
{
    const QString script = QStringLiteral("import json,plistlib,sys\n"
                                          "d=json.load(sys.stdin)\n"
                                          "open(sys.argv[1],'wb').write(plistlib.dumps(d,fmt=plistlib.FMT_%1))\n")
                               .arg(QByteArray(format) == "binary" ? QStringLiteral("BINARY") : QStringLiteral("XML"));
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, file});
    if (!p.waitForStarted(10000))
        return false;
    p.write(json);
    p.closeWriteChannel();
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// plistlib's reading of a file, as JSON; an empty object when it cannot read it.
QJsonObject plistlibRead(const QString& file, QString* err)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                        QStringLiteral("import json,plistlib,sys\n"
                                                       "print(json.dumps(plistlib.load(open(sys.argv[1],'rb'))))\n"),
                                        file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *err = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString describe(const QList<notifytest::NotifyCall>& calls)
{
    QString s;
    for (const auto& c : calls)
        s += QStringLiteral("[%1 | %2]\n").arg(c.summary, c.body.left(200));
    return s;
}

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        REQUIRE_TRAY();
        REQUIRE_PRIVATE_BUS();
        display = *testenv::var("TEST_DISPLAY");
        notifier = std::make_unique<notifytest::FakeNotificationServer>();
        ASSERT_TRUE(notifier->isServing());
    }

    // The preferences window of the program on the display.
    bool prefWindowShown() const
    {
        return !runTool(display, QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^Lumbrel Setup$")})
                    .trimmed()
                    .isEmpty();
    }
    // Opens the Preferences item of the tray menu (the last but one) and waits for the window.
    bool openPreferences(programtest::ProgramRun& program)
    {
        std::optional<QRect> icon;
        if (!pollUntil([&] { return (icon = programtest::trayIcon(display)).has_value(); }, 20000))
            return false;
        const qint64 before = readFile(program.menuLog()).size();
        programtest::click(display, programtest::clickPoint(*icon), 1);
        if (!pollUntil([&] { return readFile(program.menuLog()).size() > before; }, 10000))
            return false;
        programtest::keys(display, {QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")});
        return pollUntil([&] { return prefWindowShown(); }, 10000);
    }
    // Starts the program and waits for its start notification; the time it took, or -1.
    qint64 start(programtest::ProgramRun& program)
    {
        program.useBus(notifytest::privateBusAddress());
        program.logMenus();
        m_mark = notifier->calls().size();
        QElapsedTimer clock;
        clock.start();
        if (!program.start())
            return -1;
        const auto started = [&] {
            const auto calls = notifier->calls();
            for (qsizetype i = m_mark; i < calls.size(); ++i)
                if (calls.at(i).body.endsWith(QStringLiteral(" gestart")))
                    return true;
            return false;
        };
        return pollUntil(started, 60000) ? clock.elapsed() : -1;
    }
    // The program's start, a visit to the preferences window and its stop, which writes the file.
    void startOpenAndStop(programtest::ProgramRun& program, qint64* startMs = nullptr)
    {
        const qint64 ms = start(program);
        ASSERT_GE(ms, 0) << "no start notification; " << describe(notifier->calls()).toStdString();
        if (startMs)
            *startMs = ms;
        ASSERT_TRUE(openPreferences(program)) << "the preferences window did not show";
        ASSERT_TRUE(program.stop(20000));
        EXPECT_EQ(program.process().exitCode(), 0);
    }
    // A message about the preference file since the last start.
    QString toldText(const QString& start) const
    {
        const auto calls = notifier->calls();
        for (qsizetype i = m_mark; i < calls.size(); ++i)
            if (calls.at(i).summary == QStringLiteral("Voorkeuren") && calls.at(i).body.startsWith(start))
                return calls.at(i).body;
        return QString();
    }
    QStringList keptAside(const programtest::ProgramRun& program) const
    {
        return QDir(program.config()).entryList({QStringLiteral("Lumbrel Voorkeuren (*")}, QDir::Files);
    }

    QString display;
    std::unique_ptr<notifytest::FakeNotificationServer> notifier;
    qsizetype m_mark = 0; // the notifications before the last start
};

// The account of every case: no server, so nothing is checked.
QString accountDict(const QString& user)
{
    return QStringLiteral("\t\t<dict>\n\t\t\t<key>Email</key>\n\t\t\t<string>jan@example.test</string>\n"
                          "\t\t\t<key>Gebruikersnaam</key>\n\t\t\t<string>%1</string>\n\t\t</dict>\n")
        .arg(user);
}

QString fileText(const QString& accounts, const QString& extra)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>Accounts</key>\n\t<array>\n")
        + accounts + QStringLiteral("\t</array>\n\t<key>Alerts</key>\n\t<array/>\n") + extra
        + QStringLiteral("</dict>\n</plist>\n");
}

} // namespace

TEST_F(HostileFiles, ManyAmpersandsStartQuicklyAndSaveBack)
{
    programtest::ProgramRun program(display);
    const QString amps(640000, u'&');
    ASSERT_FALSE(program.writePreferences(fileText(accountDict("jan"), "\t<key>Amps</key>\n\t<string>" + amps + "</string>\n"))
                     .isEmpty());
    qint64 ms = -1;
    startOpenAndStop(program, &ms);
    std::printf("start-up with a string of 640,000 \"&\": %lld ms to the start notification\n", static_cast<long long>(ms));
    QString err;
    const QJsonObject saved = plistlibRead(program.config() + "/Lumbrel Voorkeuren.plist", &err);
    const QString savedAmps = saved.value("Amps").toString();
    EXPECT_TRUE(savedAmps == amps) << "saved back as " << savedAmps.size() << " characters; " << err.toStdString();
    EXPECT_EQ(saved.value("Accounts").toArray().at(0).toObject().value("Gebruikersnaam").toString(), "jan");
}

// One account with a single key and a foreign array just under the reader's element limit: it
// loads, but the save (an account is written with all its keys) would pass the limit. The save
// fails and leaves the file as it was, so the next start still reads it.
TEST_F(HostileFiles, ASaveThatWouldPassTheElementLimitLeavesTheFile)
{
    programtest::ProgramRun program(display);
    // Elements: Accounts (key, array, dict, Email key and string), Alerts (key, array), Numbers
    // (key, array) and the integers: 200,000 in all, the most a load takes.
    const int numbers = 200000 - 9;
    QString ints;
    ints.reserve(numbers * 24);
    for (int i = 0; i < numbers; ++i)
        ints += QStringLiteral("\t\t<integer>7</integer>\n");
    const QString account = QStringLiteral("\t\t<dict>\n\t\t\t<key>Email</key>\n\t\t\t<string>jan@example.test</string>\n\t\t</dict>\n");
    const QString file = program.writePreferences(fileText(account, "\t<key>Numbers</key>\n\t<array>\n" + ints + "\t</array>\n"));
    ASSERT_FALSE(file.isEmpty());
    const QByteArray before = readFile(file);
    startOpenAndStop(program);
    EXPECT_TRUE(toldText(kTold).isEmpty()) << describe(notifier->calls()).toStdString();
    EXPECT_EQ(readFile(file), before) << "the save wrote more than a load takes";

    ASSERT_GE(start(program), 0);
    EXPECT_TRUE(toldText(QStringLiteral("Het voorkeurenbestand")).isEmpty()) << describe(notifier->calls()).toStdString();
    EXPECT_EQ(keptAside(program), QStringList());
    ASSERT_TRUE(program.stop(20000));
}

// Strings of a binary file keep their line feeds, carriage returns and tabs through a save
// (plistlib wrote the file and reads the saved one); a NUL in a string makes the file
// unreadable, and it is moved aside whole instead of being read with the value cut.
TEST_F(HostileFiles, BinaryStringsKeepEveryCharacterAndANulMovesTheFileAside)
{
    const QJsonObject odd{{"lf", "line1\nline2\n"}, {"cr", "a\rb"}, {"crlf", "x\r\ny"}, {"tabs", "\tone\n\t\ttwo"}};
    {
        programtest::ProgramRun program(display);
        QDir().mkpath(program.config());
        const QString file = program.config() + "/Lumbrel Voorkeuren.plist";
        QJsonObject root = odd;
        root["Accounts"] = QJsonArray{QJsonObject{{"Email", "jan@example.test"}, {"Gebruikersnaam", "jan\nde\tvries"}}};
        root["Alerts"] = QJsonArray{};
        ASSERT_TRUE(plistlibWrite(file, QJsonDocument(root).toJson(), "binary"));
        startOpenAndStop(program);
        ASSERT_TRUE(readFile(file).startsWith("bplist"));
        QString err;
        const QJsonObject saved = plistlibRead(file, &err);
        for (auto it = odd.begin(); it != odd.end(); ++it)
            EXPECT_EQ(saved.value(it.key()).toString(), it.value().toString()) << it.key().toStdString() << err.toStdString();
        EXPECT_EQ(saved.value("Accounts").toArray().at(0).toObject().value("Gebruikersnaam").toString(), "jan\nde\tvries");
    }
    {
        programtest::ProgramRun program(display);
        QDir().mkpath(program.config());
        const QString file = program.config() + "/Lumbrel Voorkeuren.plist";
        const QJsonObject root{{"Accounts", QJsonArray{QJsonObject{{"Email", "jan@example.test"},
                                                                  {"Gebruikersnaam", QStringLiteral("jan") + QChar(0) + "extra"}}}},
                               {"Alerts", QJsonArray{}}};
        ASSERT_TRUE(plistlibWrite(file, QJsonDocument(root).toJson(), "binary"));
        const QByteArray before = readFile(file);
        startOpenAndStop(program);
        const QString told = toldText(kTold);
        ASSERT_FALSE(told.isEmpty()) << describe(notifier->calls()).toStdString();
        EXPECT_EQ(readFile(told.mid(kTold.size())), before) << "kept whole";
        QString err;
        EXPECT_EQ(plistlibRead(file, &err).value("Accounts").toArray().size(), 0) << err.toStdString();
    }
}

// A CDATA marker inside a comment is part of the comment: the file is read, not moved aside.
TEST_F(HostileFiles, ACdataMarkerInsideACommentIsPartOfTheComment)
{
    programtest::ProgramRun program(display);
    const QString file = program.writePreferences(
        fileText(accountDict("jan"), "\t<!-- an old note: <![CDATA[ unfinished -->\n\t<key>Note</key>\n\t<string>kept</string>\n"));
    ASSERT_FALSE(file.isEmpty());
    startOpenAndStop(program);
    EXPECT_TRUE(toldText(QStringLiteral("Het voorkeurenbestand")).isEmpty()) << describe(notifier->calls()).toStdString();
    EXPECT_EQ(keptAside(program), QStringList());
    QString err;
    const QJsonObject saved = plistlibRead(file, &err);
    EXPECT_EQ(saved.value("Note").toString(), "kept") << err.toStdString();
    EXPECT_EQ(saved.value("Accounts").toArray().at(0).toObject().value("Gebruikersnaam").toString(), "jan");
}

// The disk fills up while a binary file is converted: the file is no less readable for that. It
// stays where it is, the user is told it cannot be read now, and the window's close writes
// nothing over it. The configuration folder is a small tmpfs with room for the file and its
// working copy but not for the converted text; where no file system can be mounted, a limit on
// the size of the files the program writes takes its place.
TEST_F(HostileFiles, AFullDiskDuringTheConversionKeepsTheFile)
{
    programtest::ProgramRun program(display);
    QDir().mkpath(program.config());
    const QString file = program.config() + "/Lumbrel Voorkeuren.plist";
    // Equal integers are one object in the binary form: some 8 KB, while the text takes 90 KB.
    QJsonArray sevens;
    for (int i = 0; i < 4000; ++i)
        sevens.append(7);
    const QJsonObject root{{"Accounts", QJsonArray{QJsonObject{{"Email", "jan@example.test"}}}},
                           {"Alerts", QJsonArray{}},
                           {"Sevens", sevens}};
    const QString scratch = program.path("scratch.plist");
    ASSERT_TRUE(plistlibWrite(scratch, QJsonDocument(root).toJson(), "binary"));
    const QByteArray binary = readFile(scratch);
    ASSERT_LT(binary.size(), 16 * 1024);

    const QByteArray mountPoint = QFile::encodeName(program.config());
    const bool mounted = ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    auto unmount = qScopeGuard([&] {
        if (program.running())
            program.stop(20000);
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    rlimit oldLimit {};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    if (!mounted) {
        // Writes past 32 KB fail with EFBIG, in the program and the converter it starts (both
        // inherit the limit, and the ignored SIGXFSZ).
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = oldLimit;
        small.rlim_cur = 32 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    std::printf("full disk by %s\n", mounted ? "a 64 KiB tmpfs" : "a file-size limit of 32 KiB");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(binary), binary.size());
    }
    const qint64 ms = start(program);
    if (!mounted)
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ASSERT_GE(ms, 0) << describe(notifier->calls()).toStdString();
    ASSERT_TRUE(pollUntil([&] { return !toldText(kToldNow).isEmpty(); }, 20000)) << describe(notifier->calls()).toStdString();
    EXPECT_TRUE(toldText(kTold).isEmpty());
    ASSERT_TRUE(openPreferences(program)) << "the preferences window did not show";
    ASSERT_TRUE(program.stop(20000));
    EXPECT_EQ(readFile(file), binary) << "the file was written over";
    EXPECT_EQ(keptAside(program), QStringList());
    EXPECT_FALSE(QFileInfo::exists(file + " temp"));
}

// A binary file near the reader's element limit takes the converter seconds each way. Another
// program renames a changed version (one more key) in while the save's conversion runs (a
// wrapper around the real converter does it once the conversion has started): that version is
// kept beside the file as the "(changed ...)" copy, and the file holds the save.
TEST_F(HostileFiles, AChangeRenamedInDuringABinarySaveIsKeptAside)
{
    programtest::ProgramRun program(display);
    QDir().mkpath(program.config());
    const QString file = program.config() + "/Lumbrel Voorkeuren.plist";
    // Distinct integers, so that the binary form holds each one: with the account as the save
    // writes it (23 elements), the two arrays' keys and their key of the changed version, just
    // under the 200,000 elements a load takes.
    QJsonArray numbers;
    for (int i = 0; i < 199900; ++i)
        numbers.append(i);
    QJsonObject root{{"Accounts", QJsonArray{QJsonObject{{"Email", "jan@example.test"}}}},
                     {"Alerts", QJsonArray{}},
                     {"Numbers", numbers}};
    ASSERT_TRUE(plistlibWrite(file, QJsonDocument(root).toJson(), "binary"));
    root["Theirs"] = true;
    const QString theirs = program.path("theirs.plist");
    ASSERT_TRUE(plistlibWrite(theirs, QJsonDocument(root).toJson(), "binary"));
    const QByteArray theirBytes = readFile(theirs);

    const QString real = QFileInfo(programtest::ProgramRun::defaultBinary()).absolutePath() + "/lumbrel-plutil";
    const QString wrapper = program.path("renaming-converter.sh");
    {
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "'%1' \"$@\" &\n"
                                    "if [ \"$2\" = binary1 ] && [ -e '%2' ]; then mv '%2' '%3'; fi\n"
                                    "wait $!\n")
                         .arg(real, theirs, file)
                         .toUtf8());
    }
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    program.setEnv("LUMBREL_TEST_CONVERTER", wrapper);

    startOpenAndStop(program);
    EXPECT_FALSE(QFileInfo::exists(theirs)) << "the save's conversion did not run";
    const QStringList aside = keptAside(program);
    ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
    EXPECT_TRUE(aside[0].startsWith("Lumbrel Voorkeuren (changed ")) << aside[0].toStdString();
    EXPECT_EQ(readFile(program.config() + "/" + aside[0]), theirBytes) << "their version, kept whole";
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    QString err;
    const QJsonObject saved = plistlibRead(file, &err);
    EXPECT_EQ(saved.value("Numbers").toArray().size(), 199900) << err.toStdString();
    EXPECT_FALSE(saved.contains("Theirs"));
    EXPECT_FALSE(QFileInfo::exists(file + " temp"));
}
