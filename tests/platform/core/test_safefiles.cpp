// The safety rules of the user's files on real files in a folder of each test's own.
#include "core/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest makes a new fixture object for each test, so each starts with an empty folder that is
// deleted afterwards. The helpers take names relative to that folder.
class SafeFiles : public ::testing::Test {
protected:
    // Returns the encoded path by value. A constData() taken from it directly is valid only until
    // the end of that full expression, which is enough for the calls in these tests.
    QByteArray at(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromUtf8(name))); }
    // Opening for writing truncates, so a second call with the same name replaces the contents.
    void write(const char* name, const QByteArray& bytes, mode_t mode = 0644) const
    {
        QFile f(QString::fromUtf8(at(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // The mode is set afterwards because the umask would limit the one given at creation.
        ASSERT_EQ(::chmod(at(name).constData(), mode), 0);
    }
    QByteArray content(const char* name) const
    {
        QFile f(QString::fromUtf8(at(name)));
        // The marker keeps a file that cannot be opened apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    mode_t modeOf(const char* name) const
    {
        struct stat st {};
        // Uses lstat, so for a link this is the mode of the link itself. To check what happened to
        // a link's target, ask for the target by name.
        return ::lstat(at(name).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Every entry of the folder, hidden ones too: no temporary file may stay behind.
    QStringList entries() const
    {
        // Sorted by name, so the tests can compare with a list written in that order. System adds
        // broken links and pipes.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(SafeFiles, ReplaceAtomicallyWritesTheWholeFileWithItsModeAndLeavesNothingBeside)
{
    write("prefs.plist", "old", 0644);
    // The file had mode 0644 before. The mode passed in wins over it, so replacing a file can also
    // narrow who may read it. The length, here 11, is passed explicitly.
    ASSERT_TRUE(safefile::ReplaceAtomically(at("prefs.plist").constData(), "new content", 11, 0600));
    EXPECT_EQ(content("prefs.plist"), "new content");
    EXPECT_EQ(modeOf("prefs.plist"), mode_t(0600));
    EXPECT_EQ(entries(), QStringList{"prefs.plist"});

    // A new file is made the same way.
    ASSERT_TRUE(safefile::ReplaceAtomically(at("fresh").constData(), "x", 1, 0640));
    EXPECT_EQ(content("fresh"), "x");
    EXPECT_EQ(modeOf("fresh"), mode_t(0640));
}

TEST_F(SafeFiles, AFailedReplacementLeavesTheOldStateAndNoTemporaryFile)
{
    // A folder in the file's place cannot be replaced: the rename fails after the bytes were
    // written beside it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    // Cleared first, so that the check below cannot be satisfied by an error left from an earlier
    // call.
    errno = 0;
    EXPECT_FALSE(safefile::ReplaceAtomically(at("taken").constData(), "x", 1, 0600));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(entries(), QStringList{"taken"});

    // No folder to write into at all.
    EXPECT_FALSE(safefile::ReplaceAtomically(at("missing/file").constData(), "x", 1, 0600));
    EXPECT_EQ(entries(), QStringList{"taken"});
}

TEST_F(SafeFiles, RenameNoReplaceNeverReplacesAnExistingFile)
{
    write("a", "first");
    write("b", "second");
    errno = 0;
    // The target exists, so neither file may change and errno has to say EEXIST. Callers can thus
    // tell a taken name from other failures.
    EXPECT_FALSE(safefile::RenameNoReplace(at("a").constData(), at("b").constData()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(content("a"), "first");
    EXPECT_EQ(content("b"), "second");

    ASSERT_TRUE(safefile::RenameNoReplace(at("a").constData(), at("c").constData()));
    EXPECT_EQ(entries(), QStringList({"b", "c"}));
    EXPECT_EQ(content("c"), "first");

    // The counterpart that does replace: b now holds what started out as a, and the name c is
    // gone.
    ASSERT_TRUE(safefile::RenameOver(at("c").constData(), at("b").constData()));
    EXPECT_EQ(entries(), QStringList{"b"});
    EXPECT_EQ(content("b"), "first");
}

// A replacement that keeps what it replaced hands over exactly the file that stood there at
// that moment (swapped out in one step), whatever was put there after the new file was made.
TEST_F(SafeFiles, AReplacementKeepsTheFileItReplaced)
{
    write("prefs", "as read");
    write("prefs", "changed by another program");   // after the reading, before the replacement
    // Filled beforehand, so that a call that forgets to set it is noticed.
    std::string kept = "old";
    ASSERT_TRUE(safefile::ReplaceAtomically(at("prefs").constData(), "ours", 4, 0600, &kept));
    EXPECT_EQ(content("prefs"), "ours");
    EXPECT_EQ(modeOf("prefs"), mode_t(0600));
    ASSERT_FALSE(kept.empty());
    // The replaced file stays in the same folder under another name. A rename works only within
    // one file system, and the same folder guarantees that.
    EXPECT_EQ(QFile::encodeName(QFileInfo(QString::fromStdString(kept)).path()), QFile::encodeName(dir.path()));
    QFile keptFile(QString::fromStdString(kept));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), "changed by another program");
    // Once its path has been handed over, the replaced file is the caller's to delete. After that
    // nothing else may be left beside prefs.
    keptFile.remove();
    EXPECT_EQ(entries(), QStringList{"prefs"});

    // The working copy of a binary save renamed over the file: its name then holds the old one.
    write("prefs temp", "converted");
    // The two names trade contents: prefs gets the converted text, and the source name now holds
    // "ours", which was in prefs. That is why kept equals the source path.
    ASSERT_TRUE(safefile::RenameOver(at("prefs temp").constData(), at("prefs").constData(), &kept));
    EXPECT_EQ(kept, at("prefs temp").toStdString());
    EXPECT_EQ(content("prefs"), "converted");
    EXPECT_EQ(content("prefs temp"), "ours");

    // Nothing there: nothing kept.
    write("new", "fresh");
    // kept still holds the path from the previous call. It has to be emptied, or the caller would
    // take that file for one that was just replaced.
    ASSERT_TRUE(safefile::RenameOver(at("new").constData(), at("made").constData(), &kept));
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(content("made"), "fresh");

    // A folder in the file's place is never swapped away.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    write("x", "x");
    errno = 0;
    // Exchanging names would work on a folder as well, so it has to be refused explicitly, with
    // EISDIR. The source file stays where it was.
    EXPECT_FALSE(safefile::RenameOver(at("x").constData(), at("folder").constData(), &kept));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(content("x"), "x");
    EXPECT_FALSE(safefile::ReplaceAtomically(at("folder").constData(), "x", 1, 0600, &kept));
    // The refused replacement may not leave its working file behind either.
    EXPECT_EQ(entries(), QStringList({"folder", "made", "prefs", "prefs temp", "x"}));
}

// The program's own folder for a secret: this user's, written by nobody else; a link to a
// folder counts as the folder it names.
TEST_F(SafeFiles, AnOwnPrivateFolderIsThisUsersAndWrittenByNobodyElse)
{
    const struct {
        const char* name;
        mode_t mode;
        int err; // 0: accepted
    } folders[] = {
        {"private", 0700, 0}, {"readable", 0755, 0}, {"open", 0777, EACCES}, {"group", 0770, EACCES}, {"sticky", 01777, EACCES},
    };
    for (const auto& f : folders) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8(f.name)));
        ASSERT_EQ(::chmod(at(f.name).constData(), f.mode), 0);
        const QByteArray link = at(f.name) + "-link";
        ASSERT_EQ(::symlink(at(f.name).constData(), link.constData()), 0);
        // Each folder is tried by its own name and through a link, and the answer has to be the
        // same. The mode that counts is the folder's, not the link's.
        for (const QByteArray& path : {at(f.name), link}) {
            errno = 0;
            EXPECT_EQ(safefile::IsOwnPrivateFolder(path.constData()), f.err == 0) << path.constData();
            // errno has a meaning only after a refusal, so it is not looked at when the folder is
            // accepted.
            if (f.err != 0) {
                EXPECT_EQ(errno, f.err) << path.constData();
            }
        }
    }
    write("file", "x");
    EXPECT_FALSE(safefile::IsOwnPrivateFolder(at("file").constData()));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(safefile::IsOwnPrivateFolder(at("missing").constData()));
    EXPECT_EQ(errno, ENOENT);
    // Only the superuser can give a folder away. Its mode is still 0700 here, so the owner alone
    // is the reason for EPERM, and the check has to reach through the link to see it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(at("private").constData(), 65534, 65534), 0);
        EXPECT_FALSE(safefile::IsOwnPrivateFolder(at("private-link").constData()));
        EXPECT_EQ(errno, EPERM);
    }
}

// A file readable by others keeps its owner's bits only; a read-only one stays read-only.
TEST_F(SafeFiles, KeepFromOthersDropsTheBitsOfGroupAndOthers)
{
    // The new mode is the old one with only the owner's bits kept: 0644 & 0700 is 0600, and 0444 &
    // 0700 is 0400. Bits are dropped, none are added.
    const struct {
        const char* name;
        mode_t before;
        mode_t after;
    } cases[] = {{"shared", 0644, 0600}, {"open", 0666, 0600}, {"readonly", 0444, 0400}, {"private", 0600, 0600}};
    for (const auto& c : cases) {
        write(c.name, "x", c.before);
        EXPECT_TRUE(safefile::KeepFromOthers(at(c.name).constData())) << c.name;
        EXPECT_EQ(modeOf(c.name), c.after) << c.name;
    }
    // Through a link: the file it names.
    write("target", "x", 0644);
    ASSERT_EQ(::symlink(at("target").constData(), at("link").constData()), 0);
    EXPECT_TRUE(safefile::KeepFromOthers(at("link").constData()));
    EXPECT_EQ(modeOf("target"), mode_t(0600));
    if (::geteuid() == 0) {
        write("theirs", "x", 0644);
        ASSERT_EQ(::chown(at("theirs").constData(), 65534, 65534), 0);
        // The superuser could change this mode, so the refusal has to come from comparing the
        // owner. The unchanged 0644 confirms that nothing was done before that.
        EXPECT_FALSE(safefile::KeepFromOthers(at("theirs").constData()));
        EXPECT_EQ(modeOf("theirs"), mode_t(0644));
    }
}

TEST_F(SafeFiles, CreateOwnerOnlyKeepsAFileThatIsThere)
{
    // The three results let a caller tell a file it has just made from one that was there, whose
    // contents it then has to read, and from a failure.
    EXPECT_EQ(safefile::CreateOwnerOnly(at("passphrase").constData(), "secret\n", 7), safefile::Created::New);
    EXPECT_EQ(content("passphrase"), "secret\n");
    EXPECT_EQ(modeOf("passphrase"), mode_t(0600));

    // A second writer gets Existed and its bytes are dropped. The contents written first stay, and
    // no working file remains.
    EXPECT_EQ(safefile::CreateOwnerOnly(at("passphrase").constData(), "other\n", 6), safefile::Created::Existed);
    EXPECT_EQ(content("passphrase"), "secret\n");
    EXPECT_EQ(entries(), QStringList{"passphrase"});

    // A missing folder is not made along the way; that is left to MakeOwnerOnlyFolder.
    EXPECT_EQ(safefile::CreateOwnerOnly(at("missing/passphrase").constData(), "x", 1), safefile::Created::Failed);
    EXPECT_EQ(entries(), QStringList{"passphrase"});
}

TEST_F(SafeFiles, MakeOwnerOnlyFolderLocksANewFolderAndLeavesAnOldOneAlone)
{
    // The umask belongs to the whole process. It is put back before the first ASSERT, because a
    // failing ASSERT leaves the test and later tests would then run with mask 0.
    const mode_t oldMask = ::umask(0);   // even a permissive umask gives an owner-only folder
    const bool made = safefile::MakeOwnerOnlyFolder(at("config/Lumbrel").constData());
    ::umask(oldMask);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf("config/Lumbrel"), mode_t(0700));

    // This folder was made above as the parent level. Asking for it again succeeds and keeps its
    // 0755: an existing folder may be shared on purpose, so only new ones are locked.
    ASSERT_EQ(::chmod(at("config").constData(), 0755), 0);
    EXPECT_TRUE(safefile::MakeOwnerOnlyFolder(at("config").constData()));
    EXPECT_EQ(modeOf("config"), mode_t(0755));

    write("file", "x");
    // A file in the place of the folder, or of one of its parents, is a failure and not an
    // existing folder.
    EXPECT_FALSE(safefile::MakeOwnerOnlyFolder(at("file").constData()));
    EXPECT_FALSE(safefile::MakeOwnerOnlyFolder(at("file/below").constData()));
}

TEST_F(SafeFiles, MakeOwnerOnlyChangesARegularFileButNeverFollowsALink)
{
    write("moved aside", "x", 0644);
    EXPECT_TRUE(safefile::MakeOwnerOnly(at("moved aside").constData()));
    EXPECT_EQ(modeOf("moved aside"), mode_t(0600));

    write("target", "x", 0644);
    ASSERT_EQ(::symlink(at("target").constData(), at("link").constData()), 0);
    // Here a link is refused and its target keeps 0644, whereas KeepFromOthers changes the file a
    // link names.
    EXPECT_FALSE(safefile::MakeOwnerOnly(at("link").constData()));
    EXPECT_EQ(modeOf("target"), mode_t(0644));
}

TEST_F(SafeFiles, OpenForReadingChecksWhatItOpens)
{
    using P = safefile::OpenedFile;
    write("file", "x");
    ASSERT_EQ(::symlink(at("file").constData(), at("link").constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // Opening a pipe for reading normally blocks until someone opens it for writing. If the open
    // waited, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(at("fifo").constData(), 0600), 0);
    // The first check refuses a link as the last part of the path, the second a file of another
    // user. With both off, links are followed, but the type of what was opened still counts.
    const struct {
        const char* name;
        safefile::ReadChecks checks;
        P::Problem problem;
    } cases[] = {
        {"file", {}, P::None},
        {"file", {true, true}, P::None},
        {"link", {}, P::None},
        {"link", {true, false}, P::CannotOpen},
        {"folder", {}, P::NotARegularFile},
        {"fifo", {}, P::NotARegularFile},   // and no wait for a writer
        {"missing", {}, P::CannotOpen},
    };
    for (const auto& c : cases) {
        const P opened = safefile::OpenForReading(at(c.name).constData(), c.checks);
        EXPECT_EQ(opened.problem, c.problem) << c.name;
        // A descriptor is handed out exactly when there is no problem. After a refusal the caller
        // has nothing to close; otherwise closing it is the caller's task.
        EXPECT_EQ(opened.fd >= 0, c.problem == P::None) << c.name;
        if (opened.fd >= 0) {
            char byte = 0;
            EXPECT_EQ(::read(opened.fd, &byte, 1), 1) << c.name;
            ::close(opened.fd);
        }
    }

    // A file of another user, where this test may give one away.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(at("file").constData(), 65534, 65534), 0);
        // The same file is refused with the owner check and opened without it, so ownership
        // matters only where the caller asks for it.
        EXPECT_EQ(safefile::OpenForReading(at("file").constData(), {false, true}).problem, P::NotOwned);
        EXPECT_EQ(safefile::OpenForReading(at("file").constData(), {}).problem, P::None);
    }
}

TEST_F(SafeFiles, ReadWholeRefusesWhatIsTooLargeBeforeReadingIt)
{
    using P = safefile::OpenedFile;
    write("small", "12345");
    {
        // A large file that is nearly all hole: refused by its size, nothing read.
        QFile big(QString::fromUtf8(at("big")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 1 << 32 is 4 GiB. Resizing leaves a hole, so hardly any disk space is used. The cast
        // comes first because a 32-bit int cannot be shifted that far.
        ASSERT_TRUE(big.resize(qint64(1) << 32));
    }
    std::string bytes = "old";
    // The limit is inclusive: five bytes pass with a limit of 5 and are too large with 4.
    EXPECT_EQ(safefile::ReadWhole(at("small").constData(), {}, 5, &bytes), P::None);
    EXPECT_EQ(bytes, "12345");
    EXPECT_EQ(safefile::ReadWhole(at("small").constData(), {}, 4, &bytes), P::TooLarge);
    // bytes still held "12345" from the call before. It has to be emptied on refusal, so that old
    // contents are not taken for the new file's.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(safefile::ReadWhole(at("big").constData(), {}, 1 << 20, &bytes), P::TooLarge);
    // This device never reaches an end, and it is refused for its type before any size is
    // considered.
    EXPECT_EQ(safefile::ReadWhole("/dev/zero", {}, 1 << 20, &bytes), P::NotARegularFile);
    EXPECT_EQ(safefile::ReadWhole(at("missing").constData(), {}, 1 << 20, &bytes), P::CannotOpen);

    // A file holding more than its size says, as one that grows while it is read does (a file
    // of the proc file system says 0): the limit holds for the bytes read.
    ASSERT_EQ(safefile::ReadWhole("/proc/self/status", {}, 1 << 20, &bytes), P::None);
    // Makes sure there is more than the next limit allows; otherwise the refusal below would prove
    // nothing.
    ASSERT_GT(bytes.size(), 64u);
    // The reported size 0 passes the check made beforehand, so only counting the bytes while
    // reading can stop at 64. What was read up to then is dropped.
    EXPECT_EQ(safefile::ReadWhole("/proc/self/status", {}, 64, &bytes), P::TooLarge);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(SafeFiles, FinalTargetFollowsLinksOneByOne)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
    write("a/b/file", "x");
    ASSERT_EQ(::symlink("b/file", at("a/relative").constData()), 0);          // relative to a/
    // Two steps lead from here to the file: absolute names a/relative, and that names b/file. The
    // second text is relative to the folder of its own link, so it gives a/b/file and not b/file.
    ASSERT_EQ(::symlink(at("a/relative").constData(), at("absolute").constData()), 0);
    ASSERT_EQ(::symlink("a/b/new", at("dangling").constData()), 0);
    ASSERT_EQ(::symlink("loop2", at("loop1").constData()), 0);
    ASSERT_EQ(::symlink("loop1", at("loop2").constData()), 0);
    // A name that is no link is its own target, whether it exists or not. A dangling link gives
    // the path where the file would be made, so a writer can create it there and keep the link.
    const struct {
        const char* name;
        const char* target; // empty: fails with ELOOP
    } cases[] = {
        {"a/b/file", "a/b/file"}, {"absolute", "a/b/file"}, {"dangling", "a/b/new"},
        {"missing", "missing"},   {"loop1", ""},
    };
    for (const auto& c : cases) {
        std::string target;
        errno = 0;
        const bool ok = safefile::FinalTarget(at(c.name).constData(), &target);
        if (!*c.target) {
            EXPECT_FALSE(ok) << c.name;
            // The two loop links name each other. Following them has to stop with ELOOP instead of
            // running on forever.
            EXPECT_EQ(errno, ELOOP) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name;
        // Both sides are normalised, because joining a link's text to its folder may spell the
        // same path differently.
        EXPECT_EQ(QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(target))),
                  QDir::cleanPath(QString::fromUtf8(at(c.target))))
            << c.name;
    }
}

TEST(SafeFilesConfigurationFolder, FollowsTheXdgRule)
{
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // An unset, an empty and a relative XDG_CONFIG_HOME all lead to .config below HOME. Accepted
    // paths lose doubled slashes and one at the end, so a folder has one spelling. An empty HOME
    // gives "/.config".
    const struct {
        const char* config;   // null: not set
        const char* home;
        const char* folder;
    } cases[] = {
        {"/x/conf", "/home/ann", "/x/conf"},
        {"/x/conf/", "/home/ann", "/x/conf"},
        {"//x//conf", "/home/ann", "/x/conf"},
        {"relative/conf", "/home/ann", "/home/ann/.config"},
        {"", "/home/ann", "/home/ann/.config"},
        {nullptr, "/home/ann/", "/home/ann/.config"},
        {nullptr, "", "/.config"},
    };
    for (const auto& c : cases) {
        if (c.config)
            qputenv("XDG_CONFIG_HOME", c.config);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", c.home);
        EXPECT_EQ(safefile::ConfigurationFolderPath(), std::string(c.folder)) << (c.config ? c.config : "(unset)");
    }
    // The earlier value alone cannot show whether the variable was set, so the flag decides
    // between restoring and unsetting it.
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", savedConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", savedHome);
}
