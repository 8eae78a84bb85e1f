// The sound of an account or an alert rule, through a recording sound output: which sound each
// number plays, how a personal sound's stored path is read back, and the order of the sounds for
// one message.
#include "SoundMenuTestKit.h"

#include "mailcheck/PopSocketSound.h"
#include "resources/BuiltinResources.h"
#include "support/TestEnv.h"
#include "ui/Sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

using namespace mailtest;
using namespace soundmenutest;

namespace {

// Checks which sound PlaySound hands to the sound output, by comparing the log of a recording
// output with entries of the form play|name|size. Sound files are copied from the built resources
// into a temporary folder, so that personal sounds can be replaced, removed or given awkward
// names. The fixture installs the recorder and drops loaded built-in sounds around each test. The
// last test goes through a whole mail check with a scripted server, where notifications land in
// the same log and their order against the sounds can be seen.
QString builtResource(const QString& name) { return testenv::buildDir() + QStringLiteral("/Resources/") + name; }

// A file that cannot be opened gives an empty array, just as an empty file does; no failure is
// reported here.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure therefore
// ends only this helper, and the calling test goes on. The file is closed when f goes out of
// scope, so the data is on disk for the caller.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Every test starts with the built-in sounds unloaded and its sounds going into the log.
class PlaySoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder hook goes before the reset, so that sounds loaded from here on do not come
        // from a folder set by an earlier test.
        rb::outside().builtinResourcesFolder = nullptr;
        resetBuiltinResources();
        output = std::make_shared<RecordingOutput>(log);
        // The hook keeps a pointer to this fixture, so it must not outlive the test; TearDown
        // removes it.
        rb::outside().soundOutput = [this] { return output; };
        ASSERT_TRUE(dir.isValid());
    }
    // Hooks first, then the loaded sounds: a test that switched the resource folder must leave
    // neither the folder nor its sounds to the next one.
    void TearDown() override
    {
        rb::resetOutside();
        resetBuiltinResources();
    }
    // Joins without escaping. An escaped relative path thus gives a valid shell word only as long
    // as the temporary folder's own path needs no escapes.
    QString path(const QString& relative) const { return dir.filePath(relative); }

    // Declared before the output and so destroyed after it, as the recorder writes into this log.
    Log log;
    std::shared_ptr<RecordingOutput> output;
    QTemporaryDir dir;
    Socket sock;
};

} // namespace

TEST(ShellPath, ReadsBackThePlainPath)
{
    // Outside quotes a backslash makes the next character literal, and a backslash with a line
    // break vanishes. Single quotes keep everything as it is. In double quotes the backslash goes
    // before $ and " but stays before n, so \n remains two characters.
    const struct {
        const char* shell;
        const char* plain;   // nullptr: not a complete shell word
    } cases[] = {
        {"/home/me/tone.wav", "/home/me/tone.wav"},
        {"/home/me/My\\ Sounds/a\\ tone\\ \\(1\\).mp3", "/home/me/My Sounds/a tone (1).mp3"},
        {"/home/me/it\\'s\\ \\&\\ \\$HOME\\;\\`x\\`.wav", "/home/me/it's & $HOME;`x`.wav"},
        {"/a\\\\b.wav", "/a\\b.wav"},
        {"'/home/me/My Sounds/$x \\ y.wav'", "/home/me/My Sounds/$x \\ y.wav"},
        {"\"/home/me/\\$x \\\"q\\\" \\n.wav\"", "/home/me/$x \"q\" \\n.wav"},
        {"/home/me/'My Sounds'/tone.wav", "/home/me/My Sounds/tone.wav"},
        {"/home/me/split\\\nname.wav", "/home/me/splitname.wav"},
        {"~/tone.wav", "~/tone.wav"},   // no expansion of any kind
        {"/home/me/*.wav", "/home/me/*.wav"},
        {"/home/me/open'quote.wav", nullptr},
        {"/home/me/open\"quote.wav", nullptr},
        {"/home/me/tone.wav\\", nullptr},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString got = soundnumber::PlainPathFromShellPath(QString::fromUtf8(c.shell));
        // A null QString equals an empty one in Qt, so an incomplete word has to be tested with
        // isNull; comparing with "" would not tell the two apart.
        if (c.plain)
            EXPECT_EQ(got, QString::fromUtf8(c.plain)) << c.shell;
        else
            EXPECT_TRUE(got.isNull()) << c.shell << " gave " << got.toStdString();
    }
}

TEST_F(PlaySoundTest, EachNumberPlaysItsSoundOrNothing)
{
    const QString tone = path("My Sounds/tone (1).wav");
    writeFile(tone, readAll(builtResource("Geluid05.wav")));
    // Read as a shell word this name would become backslash.wav, which does not exist; the stored
    // path must also be tried as it stands.
    const QString backslashed = path("back\\slash.wav");   // a name that holds a backslash
    writeFile(backslashed, readAll(builtResource("Geluid06.wav")));
    // The single quote opens a quotation that never ends, so this is no complete shell word, yet
    // the plain name has to play.
    const QString quoted = path("Tom's tone.wav");
    writeFile(quoted, readAll(builtResource("Geluid07.wav")));
    writeFile(path("notes.wav"), "these are notes, not a sound\n");
    QDir().mkpath(path("folder.wav"));
    const QString escapedTone = path("My\\ Sounds/tone\\ \\(1\\).wav");
    const int toneBytes = int(QFileInfo(tone).size());

    // The path passed along names a playable file, so a built-in number that used it would show up
    // as that path in the log. Padding to two digits makes 1 into Geluid01.wav.
    for (int n = 1; n <= 12; ++n) {
        log.entries.clear();
        sock.PlaySound(n, escapedTone);   // the path is ignored for a built-in number
        const QString name = QStringLiteral("Geluid%1.wav").arg(n, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(log.entries, QStringList{QStringLiteral("play|%1|%2").arg(name).arg(QFileInfo(builtResource(name)).size())})
            << n;
    }

    // Numbers other than 1 to 12 and 14 stay silent even with a playable path, so silence there
    // comes from the number. With 14 the path decides, and its escaped, quoted and plain forms all
    // lead to the same tone.
    const struct {
        const char* what;
        int number;
        QString path;
        QStringList played;
    } cases[] = {
        {"0", 0, escapedTone, {}},
        {"13", 13, escapedTone, {}},
        {"-1 (no key)", -1, escapedTone, {}},
        {"15", 15, escapedTone, {}},
        {"lowest", INT_MIN, escapedTone, {}},
        {"highest", INT_MAX, escapedTone, {}},
        {"14, empty path", 14, QString(), {}},
        {"14, missing file", 14, path("missing.wav"), {}},
        {"14, folder", 14, path("folder.wav"), {}},
        {"14, not a sound", 14, path("notes.wav"), {}},
        {"14, escaped path with blanks", 14, escapedTone, {QStringLiteral("play|%1|%2").arg(tone).arg(toneBytes)}},
        {"14, single-quoted path", 14, "'" + tone + "'", {QStringLiteral("play|%1|%2").arg(tone).arg(toneBytes)}},
        {"14, plain path with blanks", 14, tone, {QStringLiteral("play|%1|%2").arg(tone).arg(toneBytes)}},
        {"14, plain name with a backslash", 14, backslashed,
         {QStringLiteral("play|%1|%2").arg(backslashed).arg(QFileInfo(backslashed).size())}},
        {"14, plain name with a quote", 14, quoted,
         {QStringLiteral("play|%1|%2").arg(quoted).arg(QFileInfo(quoted).size())}},
        {"14, a command, not a path", 14, "$(touch " + path("ran") + ")", {}},
        {"14, relative path to nothing", 14, "no-such-folder/tone.wav", {}},
    };
    for (const auto& c : cases) {
        log.entries.clear();
        sock.PlaySound(c.number, c.path);
        EXPECT_EQ(log.entries, c.played) << c.what;
    }
    // Had the path been handed to a shell, the touch in the command row would have made this file.
    EXPECT_FALSE(QFileInfo::exists(path("ran")));
}

TEST_F(PlaySoundTest, PersonalFileIsReadAgainAtEveryPlay)
{
    const QString file = path("own tone.wav");
    const QString stored = path("own\\ tone.wav");
    writeFile(file, readAll(builtResource("Geluid01.wav")));
    sock.PlaySound(14, stored);
    // Replaced on disk: the next play is the new file.
    writeFile(file, readAll(builtResource("Geluid11.wav")));
    sock.PlaySound(14, stored);
    // Gone: nothing, and nothing kept from before.
    QFile::remove(file);
    sock.PlaySound(14, stored);
    // Both entries carry the same path, so only the byte count shows which contents were played.
    // The third call adds no entry.
    EXPECT_EQ(log.entries, (QStringList{
                               QStringLiteral("play|%1|%2").arg(file).arg(QFileInfo(builtResource("Geluid01.wav")).size()),
                               QStringLiteral("play|%1|%2").arg(file).arg(QFileInfo(builtResource("Geluid11.wav")).size()),
                           }));
}

TEST_F(PlaySoundTest, ABuiltinSoundThatCannotBeLoadedPlaysNothing)
{
    QTemporaryDir resources;
    // Of the sounds asked for, this folder has a good 2 and a broken 3, and 4 is absent.
    writeFile(resources.filePath("Geluid02.wav"), readAll(builtResource("Geluid02.wav")));
    writeFile(resources.filePath("Geluid03.wav"), "broken");
    const QString folder = resources.path();
    rb::outside().builtinResourcesFolder = [folder] { return rb::GetFolderItem(folder); };
    // Needed after the folder is switched: a sound already loaded from the usual folder could
    // otherwise still play.
    resetBuiltinResources();
    // 3 comes once more after the good 2, to show that a sound that failed stays silent and does
    // not repeat the last one played.
    for (int n : {3, 4, 2, 3})
        sock.PlaySound(n, QString());
    // The temporary folder is deleted at the end of this test, so the hook must not go on pointing
    // at it.
    rb::outside().builtinResourcesFolder = nullptr;
    EXPECT_EQ(log.entries, QStringList{QStringLiteral("play|Geluid02.wav|%1").arg(QFileInfo(builtResource("Geluid02.wav")).size())});
}

// For one new message: the account's sound after its notification, then each matching rule's
// notification and sound in the order of the rules; equal sounds play twice.
TEST_F(PlaySoundTest, AccountSoundThenEachMatchingRuleInOrder)
{
    pop3test::ScriptedServer server;
    RecordingApp app(log);
    const QString account = QStringLiteral("me@example.org");
    connectTo(sock, server, account);
    sock.CNFGeluid = 3;
    // Must have no effect, because the account's number is a built-in one; the file is never
    // created.
    sock.CNFSoundFile = path("ignored.wav");
    server.messages = numbered(1);
    // Ends the socket's first session, so that the message added later is handled as new mail.
    // What this check logs is cleared before the second one.
    ASSERT_TRUE(check(sock));
    ASSERT_FALSE(sock.FirstTime());

    // The blank and the quote in this path are escaped in the rule below, so the rule's sound
    // passes through the same reading of shell paths as above.
    const QString own = path("Rule Sounds/jan's.wav");
    writeFile(own, readAll(builtResource("Geluid09.wav")));
    app.Alerts = {
        Alert{"jan@x.nl", 14, path("Rule\\ Sounds/jan\\'s.wav")},
        Alert{"piet@x.nl", 7, ""},   // does not match
        Alert{"x.nl", 3, ""},        // the account's sound again
        Alert{"@x.nl", 13, ""},      // matches, plays nothing
    };
    server.messages << pop3test::makeMessage("\"Jan\" <jan@x.nl>", "hello", "hi\r\n");
    log.entries.clear();
    ASSERT_TRUE(check(sock));

    const QString alert = QStringList({"notify", "Alerts", account, "Van: Jan\nOnd: hello", "sticky"}).join('|');
    // Appears once in the expected log, although the account and the rule for x.nl both have
    // number 3.
    const QString sound3 = QStringLiteral("play|Geluid03.wav|%1").arg(QFileInfo(builtResource("Geluid03.wav")).size());
    // The whole log is compared, so an extra sound, a missing notification or a changed order each
    // makes the test fail.
    EXPECT_EQ(log.entries, (QStringList{
                               newMail(account, "Jan", "hello", "hi\r\n"),
                               sound3,                                                            // the account
                               alert,
                               QStringLiteral("play|%1|%2").arg(own).arg(QFileInfo(own).size()),  // rule 1
                               alert,                                                             // rule 3: the account's
                                                                                                  // sound, played already
                               alert,                                                             // rule 4: silent
                           }));
}
