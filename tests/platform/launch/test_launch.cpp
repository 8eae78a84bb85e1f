// The default mail application: the freedesktop look-up in a temporary XDG tree, the
// desktop-file checks, and the start of its Exec line without a shell.
#include "platform/launch/XdgTree.h"
#include "core/Outside.h"
#include "launch/LaunchServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture object for every test, so each one starts with an empty tree and
// its own XDG variables. TearDown runs after the test body has ended and before tree is destroyed.
// It must put the launcher back, because a test may install a lambda that refers to local
// variables of a body that is gone by then.
class LaunchTest : public ::testing::Test {
protected:
    void TearDown() override { rb::resetOutside(); }
    // Asks for the handler id afresh on every call, so a test can rewrite the lists and look up
    // again within one body.
    QString handler() const { return LaunchServicesDefaultHandlerForURLSchemeMBS(QStringLiteral("mailto")); }
    XdgTree tree;
};

// Waits (with a deadline) until the file exists and is not empty; gives its content.
QByteArray waitForFile(const QString& path, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.readAll();
            // The closing "end" line is the sign of a finished file. The script writes several
            // lines one after another, so a file that merely exists may still be half written and
            // is read again in the next round.
            if (text.endsWith("end\n"))
                return text;
        }
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // An empty array stands for a timeout, so the caller's comparison with the expected text fails
    // instead of hanging.
    return QByteArray();
}

} // namespace

TEST(LaunchExec, ArgumentsAreSplitUnquotedAndFieldCodesRemoved)
{
    // An empty args list means that the line is refused, as with an open quote or nothing left but
    // a field code. A field code standing alone vanishes, while "--to=%u" leaves "--to=" and a
    // quoted empty string stays as an empty argument. Escapes are undone twice, first those of the
    // desktop-file string and then those inside quotes: four backslashes in the text become two,
    // then one. The \s turns into a space in the first round, so it splits "mailer\sarg" in two.
    struct Case {
        const char* exec;
        QStringList args;
    } cases[] = {
        {"thunderbird %u", {"thunderbird"}},
        {"/usr/bin/mail-client --compose %U", {"/usr/bin/mail-client", "--compose"}},
        {"\"/opt/My Mail/bin/mail\" -new %f %F %d %D %n %N %i %c %k %v %m", {"/opt/My Mail/bin/mail", "-new"}},
        {"mailer --to=%u --x", {"mailer", "--to=", "--x"}},
        {"mailer 100%% done", {"mailer", "100%", "done"}},
        {"mailer \"a \\\"q\\\" \\$HOME \\\\\\\\ \\`x\\`\"", {"mailer", "a \"q\" $HOME \\ `x`"}},
        {"mailer \"\" end", {"mailer", "", "end"}},
        {"mailer\\sarg", {"mailer", "arg"}},
        {"  spaced   out  ", {"spaced", "out"}},
        {"mailer ; rm -rf / && echo $(id) `id` | cat > /tmp/x", {"mailer", ";", "rm", "-rf", "/", "&&", "echo", "$(id)", "`id`", "|", "cat", ">", "/tmp/x"}},
        {"mailer \"unterminated", {}},
        {"", {}},
        {"%u", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launch::execArguments(QString::fromUtf8(c.exec)), c.args) << c.exec;
}

TEST(LaunchIds, OnlyPlainDesktopFileNamesAreAccepted)
{
    for (const char* good : {"thunderbird.desktop", "org.gnome.Evolution.desktop", "claws-mail.desktop",
                             "a_b+c.desktop", "9.desktop"})
        EXPECT_TRUE(launch::isPlainDesktopId(QString::fromUtf8(good))) << good;
    // Slashes, a leading dot or dash, white space and the list separator ';' each make an id
    // unacceptable. The case with a final newline needs its own check, because in many regular
    // expression dialects $ also matches just before such a newline.
    for (const char* bad : {"", ".desktop", "../evil.desktop", "sub/dir.desktop", "/usr/share/applications/x.desktop",
                            "-x.desktop", ".hidden.desktop", "mail.sh", "mail.desktop ", " mail.desktop",
                            "mail.desktop\n", "ma il.desktop", "mail.desktop;x.desktop", "~/x.desktop"})
        EXPECT_FALSE(launch::isPlainDesktopId(QString::fromUtf8(bad))) << bad;
}

TEST_F(LaunchTest, NoHandlerGivesNothing)
{
    EXPECT_EQ(handler(), QString());
    // The empty id from the failed look-up is passed straight on, so the second call must accept
    // it and answer with a null pointer.
    EXPECT_EQ(LaunchServicesFindApplicationForInfoMBS(QString(), handler(), QString()), nullptr);
}

TEST_F(LaunchTest, UserDefaultIsFound)
{
    tree.app("data", "fake-mail.desktop", "fake-mail %u");
    // The list value ends in ';' but the id must come back without it and without an empty second
    // entry.
    tree.defaults("config/mimeapps.list", "fake-mail.desktop;");
    EXPECT_EQ(handler(), QStringLiteral("fake-mail.desktop"));
    auto app = LaunchServicesFindApplicationForInfoMBS(QString(), handler(), QString());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->NativePath(), tree.path("data/applications/fake-mail.desktop"));
    EXPECT_TRUE(app->Exists());
}

TEST_F(LaunchTest, FirstInstalledDefaultOfTheMostImportantListWins)
{
    tree.app("share2", "system-mail.desktop", "system-mail");
    tree.app("share1", "other-mail.desktop", "other-mail");
    tree.app("data", "user-mail.desktop", "user-mail");
    // Data-folder lists come after the configuration lists.
    tree.defaults("share1/applications/mimeapps.list", "other-mail.desktop");
    // gone.desktop has no file in the tree, so the search moves on within the same list to
    // system-mail.desktop and does not drop to the list in share1, which names an installed
    // program too.
    tree.defaults("etc-xdg/mimeapps.list", "gone.desktop;system-mail.desktop");
    EXPECT_EQ(handler(), QStringLiteral("system-mail.desktop"));
    tree.defaults("config/mimeapps.list", "gone.desktop;user-mail.desktop;other-mail.desktop");
    EXPECT_EQ(handler(), QStringLiteral("user-mail.desktop"));
    // A desktop-specific list comes before the plain one of the same folder.
    qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    // The first name in "Test:Other" is put in lower case to form test-mimeapps.list. XdgTree
    // saved this variable as well, so setting it here does not leak into other tests.
    tree.defaults("config/test-mimeapps.list", "other-mail.desktop");
    EXPECT_EQ(handler(), QStringLiteral("other-mail.desktop"));
}

TEST_F(LaunchTest, DataFolderListIsUsedWhenConfigurationHasNone)
{
    tree.app("share2", "system-mail.desktop", "system-mail");
    tree.defaults("share2/applications/mimeapps.list", "system-mail.desktop");
    // The user's list exists but says nothing about mailto, so finding a list must not end the
    // search; only a usable entry does.
    tree.write("config/mimeapps.list", "[Default Applications]\ntext/html=browser.desktop\n");
    EXPECT_EQ(handler(), QStringLiteral("system-mail.desktop"));
}

// A list that is no regular file, or larger than any real one, is passed over at once: a pipe
// is not waited on, a device not read on.
TEST_F(LaunchTest, ListsThatAreNoOrdinaryFilesArePassedOver)
{
    tree.app("share2", "system-mail.desktop", "system-mail");
    tree.defaults("share2/applications/mimeapps.list", "system-mail.desktop");
    tree.app("data", "user-mail.desktop", "user-mail");
    const QString list = tree.path("config/mimeapps.list");
    // mkfifo and link do not create missing folders, unlike XdgTree::write, so the folder has to
    // be there first.
    QDir().mkpath(tree.path("config"));
    struct Case {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a pipe", [&] { return ::mkfifo(QFile::encodeName(list).constData(), 0600) == 0; }},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), list); }},
        {"2 MiB", [&] {
             // The list begins with a valid entry for an installed program and is then padded with
             // 2 << 20 = 2097152 bytes of '#'. Only its size can therefore be the reason that
             // user-mail.desktop is not chosen.
             tree.defaults("config/mimeapps.list", "user-mail.desktop");
             QFile f(list);
             return f.open(QIODevice::Append) && f.write(QByteArray(2 << 20, '#')) == (2 << 20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // mkfifo and link fail when the name is taken, so the list of the round before must go.
        // For the link this removes the link itself, not the device behind it.
        QFile::remove(list);
        ASSERT_TRUE(c.make());
        EXPECT_EQ(handler(), QStringLiteral("system-mail.desktop"));
    }
    QFile::remove(list);
    // An ordinary list at the same path is used again, which shows that the rounds above were
    // turned down for the kind or size of the file and not for its place.
    tree.defaults("config/mimeapps.list", "user-mail.desktop");
    EXPECT_EQ(handler(), QStringLiteral("user-mail.desktop"));
}

TEST_F(LaunchTest, AddedAssociationsAndTheDatabaseServeWithoutADefault)
{
    tree.app("share1", "a-mail.desktop", "a-mail");
    tree.app("share1", "b-mail.desktop", "b-mail");
    // Both programs declare the mailto type in their desktop files, but only b-mail.desktop is in
    // the cache, and the cache decides.
    tree.write("share1/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=b-mail.desktop;\n");
    EXPECT_EQ(handler(), QStringLiteral("b-mail.desktop"));
    // The key is written in mixed case on purpose: it must match without regard to case, and an
    // added association comes before the cache.
    tree.write("config/mimeapps.list", "[Added Associations]\nX-Scheme-Handler/MailTo=a-mail.desktop;\n");
    EXPECT_EQ(handler(), QStringLiteral("a-mail.desktop"));
    // A removal beats the addition of the same id in the same list, and it also strikes
    // b-mail.desktop from the cache in share1, so no candidate is left.
    tree.write("config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/mailto=a-mail.desktop;b-mail.desktop\n"
                                       "[Added Associations]\nx-scheme-handler/mailto=a-mail.desktop;\n");
    EXPECT_EQ(handler(), QString());
}

TEST_F(LaunchTest, UnusableHandlersAreSkipped)
{
    struct Case {
        const char* name;
        const char* id;       // in the default list
        // When false, no file is written and the id alone must lead to the refusal.
        bool makeFile;
        QByteArray desktop;   // contents when made
    } cases[] = {
        {"malformed id", "../data/applications/fake-mail.desktop", false, {}},
        {"path as id", "/bin/sh", false, {}},
        {"missing file", "missing.desktop", false, {}},
        {"hidden", "hidden.desktop", true, "[Desktop Entry]\nType=Application\nExec=hidden\nHidden=true\n"},
        {"not an application", "link.desktop", true, "[Desktop Entry]\nType=Link\nURL=http://x\n"},
        {"no exec", "noexec.desktop", true, "[Desktop Entry]\nType=Application\nName=x\n"},
        {"exec in another group", "group.desktop", true, "[Desktop Action new]\nExec=x\n[Desktop Entry]\nType=Application\n"},
        {"broken quoting", "quote.desktop", true, "[Desktop Entry]\nType=Application\nExec=\"mail\n"},
        {"program not installed", "tryexec.desktop", true,
         "[Desktop Entry]\nType=Application\nTryExec=no-such-mail-program-here\nExec=mail\n"},
        {"program path not there", "tryexec2.desktop", true,
         "[Desktop Entry]\nType=Application\nTryExec=/no/such/mail\nExec=mail\n"},
    };
    // A real handler exists in a place that no list names, so that only the cases are tried.
    tree.app("data", "fake-mail.desktop", "fake-mail");
    for (const Case& c : cases) {
        if (c.makeFile)
            tree.write(QStringLiteral("data/applications/") + c.id, c.desktop);
        // The list is overwritten in each round, so it names just the id of the current case. The
        // installed fake-mail.desktop must not step in, although its MimeType line names mailto.
        tree.defaults("config/mimeapps.list", c.id);
        EXPECT_EQ(handler(), QString()) << c.name;
        // The same id is also tried directly, because the application look-up can be called
        // without the list and has to make its own checks.
        EXPECT_EQ(LaunchServicesFindApplicationForInfoMBS(QString(), QString::fromUtf8(c.id), QString()), nullptr) << c.name;
    }
}

TEST_F(LaunchTest, InstalledTryExecIsAccepted)
{
    // TryExec may be a bare name, searched for in PATH, or an absolute path as in the next file.
    tree.write("data/applications/sh-mail.desktop", "[Desktop Entry]\nType=Application\nTryExec=sh\nExec=mail\n");
    tree.write("data/applications/abs-mail.desktop", "[Desktop Entry]\nType=Application\nTryExec=/bin/sh\nExec=mail\n");
    EXPECT_NE(LaunchServicesFindApplicationForInfoMBS(QString(), QStringLiteral("sh-mail.desktop"), QString()), nullptr);
    EXPECT_NE(LaunchServicesFindApplicationForInfoMBS(QString(), QStringLiteral("abs-mail.desktop"), QString()), nullptr);
}

TEST_F(LaunchTest, UserApplicationFolderComesFirst)
{
    // Both folders hold the same id, so the path of the result tells which copy was taken.
    tree.app("share1", "mail.desktop", "system-copy");
    tree.app("data", "mail.desktop", "user-copy");
    auto app = LaunchServicesFindApplicationForInfoMBS(QString(), QStringLiteral("mail.desktop"), QString());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->NativePath(), tree.path("data/applications/mail.desktop"));
}

TEST_F(LaunchTest, LaunchGoesThroughTheLauncherWithoutShellOrDocument)
{
    QString program;
    QStringList arguments;
    int launches = 0;
    // Replaces the real launcher, so nothing is started and the test sees the program and
    // arguments exactly as they would be handed over.
    rb::outside().launch = [&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        ++launches;
        return true;
    };
    // The quoted part becomes the program, spaces included, %u disappears and %% becomes %. As no
    // shell reads the line, $(touch /tmp/x) is merely split at its space into two literal
    // arguments.
    tree.app("data", "fake-mail.desktop", "\"/opt/fake mail/run\" --compose %u $(touch /tmp/x) %%");
    auto app = LaunchServicesFindApplicationForInfoMBS(QString(), QStringLiteral("fake-mail.desktop"), QString());
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->Launch(true));
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(program, QStringLiteral("/opt/fake mail/run"));
    EXPECT_EQ(arguments, (QStringList{"--compose", "$(touch", "/tmp/x)", "%"}));

    // The file went away after it was found: nothing starts.
    QFile::remove(tree.path("data/applications/fake-mail.desktop"));
    // The object found earlier looks at the disk again, and Launch gives up before it reaches the
    // launcher, so the count stays at 1.
    EXPECT_FALSE(app->Exists());
    EXPECT_FALSE(app->Launch(true));
    EXPECT_EQ(launches, 1);
}

TEST_F(LaunchTest, FakeHandlerReallyStarts)
{
    // The handler is a script that records its start and its arguments.
    const QString log = tree.path("started.log");
    // The braces send the output of all the commands to one log, with "end" last because
    // waitForFile looks for it.
    tree.write("bin/record-mail", "#!/bin/sh\n{ echo started; for a in \"$@\"; do echo \"arg:$a\"; done; "
                                  "echo \"cwd:$(pwd)\"; echo end; } > '" + log.toUtf8() + "'\n", true);
    tree.app("data", "fake-mail.desktop", tree.path("bin/record-mail").toUtf8() + " %u --new-window",
             "Path=" + tree.path("bin").toUtf8() + "\n");
    tree.defaults("config/mimeapps.list", "fake-mail.desktop");

    auto app = LaunchServicesFindApplicationForInfoMBS(QString(), handler(), QString());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->Exists());
    EXPECT_TRUE(app->Launch(true));
    // Launch does not wait for the script to finish, hence the polling. %u leaves no argument
    // behind, and the working folder comes from the Path key.
    EXPECT_EQ(waitForFile(log), "started\narg:--new-window\ncwd:" + tree.path("bin").toUtf8() + "\nend\n");
}

TEST_F(LaunchTest, ProgramThatCannotStartReportsFalse)
{
    // Without a TryExec key the missing program does not stop the look-up; the failure shows only
    // when Launch tries to start it.
    tree.app("data", "fake-mail.desktop", tree.path("bin/not-there").toUtf8());
    auto app = LaunchServicesFindApplicationForInfoMBS(QString(), QStringLiteral("fake-mail.desktop"), QString());
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->Launch(true));
}
