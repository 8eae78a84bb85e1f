/*
 * Exercises FolderItem on temporary folders and the functions that find the program's standard
 * folders. FolderItem objects are made from a path or from a parent's Child, and may name
 * something that does not exist yet. The preferences functions read XDG_CONFIG_HOME and HOME when
 * called, so the tests set these through EnvGuard before asking. The resource folders are looked
 * up beside the running executable, and the expected answer depends on what is there.
 */
#include "core/FolderItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace rb;

namespace {
// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
public:
    // The old value is read in the initialiser list, before the body overwrites it. Whether the
    // variable was set is kept apart, since qgetenv gives an empty array both for an unset and for
    // an empty variable.
    EnvGuard(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)),
        m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
}

TEST(FolderItem, ChildParentExistsAndNames)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    FolderItem dir(tmp.path());
    EXPECT_TRUE(dir.Exists());
    EXPECT_TRUE(dir.Directory());

    // Child gives an item for a name that is not there yet. A null result is kept for names that
    // are refused.
    auto file = dir.Child(QStringLiteral("Lumbrel Voorkeuren.plist"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Exists());
    EXPECT_EQ(file->Name(), QStringLiteral("Lumbrel Voorkeuren.plist"));
    EXPECT_EQ(file->DisplayName(), QStringLiteral("Lumbrel Voorkeuren.plist"));
    EXPECT_EQ(file->NativePath(), QDir(tmp.path()).filePath(QStringLiteral("Lumbrel Voorkeuren.plist")));
    EXPECT_EQ(file->Length(), 0);
    {
        // The scope closes the file, so its five bytes are written out before Length is asked.
        QFile f(file->NativePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    EXPECT_TRUE(file->Exists());
    EXPECT_FALSE(file->Directory());
    EXPECT_EQ(file->Length(), 5);
    ASSERT_TRUE(file->Parent());
    EXPECT_EQ(file->Parent()->NativePath(), dir.NativePath());
    EXPECT_TRUE(file->Delete());
    EXPECT_FALSE(file->Exists());

    // A child name is one component: it can never lead out of its folder.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc"})
        EXPECT_FALSE(dir.Child(QString::fromUtf8(bad))) << bad;

    FolderItem root(QStringLiteral("/"));
    EXPECT_FALSE(root.Parent());
    // The slash at the end must not lead to an empty name.
    EXPECT_EQ(FolderItem(QStringLiteral("/tmp/")).Name(), QStringLiteral("tmp"));
    EXPECT_FALSE(GetFolderItem(QString()));

    // Neither a nor b exists, so CreateAsFolder has to make both levels.
    auto nested = dir.Child(QStringLiteral("a"))->Child(QStringLiteral("b"));
    EXPECT_TRUE(nested->CreateAsFolder());
    EXPECT_TRUE(nested->Directory());
}

TEST(FolderItem, PreferencesFolderFollowsXdgConfigHomeAndIsMadeWhenMissing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Two missing levels, so making only the last one would not be enough.
    const QString config = tmp.path() + QStringLiteral("/deep/config");
    EnvGuard xdg("XDG_CONFIG_HOME", config.toUtf8());

    auto prefs = PreferencesFolder();
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->NativePath(), config);
    EXPECT_TRUE(prefs->Directory());
    // Masks out three of the bits that would let others in and expects none of them to be set.
    EXPECT_EQ(QFileInfo(config).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
              QFile::Permissions());

    auto own = ProgramFolder();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->NativePath(), config + QStringLiteral("/Lumbrel"));
    EXPECT_TRUE(own->Directory());

    // A folder that is there already is used as it is.
    EXPECT_EQ(PreferencesFolder()->NativePath(), config);
}

TEST(FolderItem, PreferencesFolderFallsBackToDotConfigInHome)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Points the home folder into the temporary one, so that .config is not made in the real one.
    EnvGuard home("HOME", tmp.path().toUtf8());
    // An empty and a relative value both count as not set.
    for (const QByteArray& value : {QByteArray(), QByteArray("relative/config")}) {
        EnvGuard xdg("XDG_CONFIG_HOME", value);
        auto prefs = PreferencesFolder();
        ASSERT_TRUE(prefs) << value.constData();
        EXPECT_EQ(prefs->NativePath(), tmp.path() + QStringLiteral("/.config")) << value.constData();
        EXPECT_TRUE(prefs->Directory());
    }
}

TEST(FolderItem, PreferencesFolderIsNullWhenItCannotBeMade)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString blocker = tmp.path() + QStringLiteral("/file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A regular file stands where the folder should be, so it can be neither used nor made.
    // ProgramFolder lies below it and has to fail along with it.
    EnvGuard xdg("XDG_CONFIG_HOME", blocker.toUtf8());
    EXPECT_FALSE(PreferencesFolder());
    EXPECT_FALSE(ProgramFolder());
}

TEST(FolderItem, ResourcesAndFrameworksAreBesideTheExecutable)
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    auto exe = ExecutableFile();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->Parent()->NativePath(), exeDir);
    EXPECT_EQ(exe->DisplayName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());

    for (const auto& [name, get] : {std::pair{"Resources", &ResourcesFolder}, std::pair{"Frameworks", &FrameworksFolder}}) {
        const QString expected = exeDir + QLatin1Char('/') + QLatin1String(name);
        auto f = get();
        // Both outcomes are valid, depending on how the build laid out its folders: a path if the
        // folder exists, null if not.
        if (QFileInfo(expected).isDir()) {
            ASSERT_TRUE(f) << name;
            EXPECT_EQ(f->NativePath(), expected);
        } else {
            EXPECT_FALSE(f) << name << " is missing, so there is no folder";
        }
    }
}
