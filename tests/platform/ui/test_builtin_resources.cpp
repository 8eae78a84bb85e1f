/*
 * Runs the sound and picture accessors against the built Resources folder and against temporary
 * folders filled with good, missing or broken files. The folder comes from the process-wide hook
 * rb::outside().builtinResourcesFolder, and loaded results are remembered, so after changing the
 * hook resetBuiltinResources() must run before the next accessor call. Folder does both when it is
 * made and again when it is destroyed. Failure is treated in three ways: a sound keeps its first
 * outcome even if that is null, the product picture is retried until it loads, and
 * OpenPictureWithMask remembers nothing.
 */
#include "resources/BuiltinResources.h"
#include "core/Outside.h"

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Accessor = SoundPtr (*)();
// Sound n stands at index n - 1. The entries are functions, not sounds, so building the table
// loads nothing.
const Accessor kSounds[12] = {&Geluid01, &Geluid02, &Geluid03, &Geluid04, &Geluid05, &Geluid06,
                              &Geluid07, &Geluid08, &Geluid09, &Geluid10, &Geluid11, &Geluid12};

// Pads the number to two digits with a zero: 1 gives "Geluid01.wav", 12 gives "Geluid12.wav".
QString soundName(int number) { return QStringLiteral("Geluid%1.wav").arg(number, 2, 10, QLatin1Char('0')); }

QString builtResources() { return testenv::buildDir() + QStringLiteral("/Resources"); }

// A Resources folder of the test's own, filled with copies of the built files it names.
class Folder {
public:
    // The member dir is constructed before this body runs, so its path is valid here. The hook
    // captures a copy of the path, not this object. The reset comes after the hook is set, so
    // results from an earlier folder are forgotten.
    Folder()
    {
        const QString path = dir.path();
        rb::outside().builtinResourcesFolder = [path] { return rb::GetFolderItem(path); };
        resetBuiltinResources();
    }
    // Runs before dir is destroyed, so the hook stops naming the directory before it is deleted.
    ~Folder()
    {
        rb::outside().builtinResourcesFolder = nullptr;
        resetBuiltinResources();
    }
    // QFile::copy refuses to overwrite, hence the removal first. A failing ASSERT leaves this
    // function only; the calling test goes on.
    void copy(const QString& name)
    {
        QFile::remove(path(name));
        ASSERT_TRUE(QFile::copy(builtResources() + "/" + name, path(name))) << name.toStdString();
    }
    // Opening for writing empties an existing file. The file is closed when f goes out of scope,
    // so the accessors see the full contents afterwards.
    void write(const QString& name, const QByteArray& data)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void remove(const QString& name) { QFile::remove(path(name)); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

TEST(BuiltinResources, TheBuildMadeEveryFile)
{
    // An empty hook means the default folder, which must be the one the build filled.
    rb::outside().builtinResourcesFolder = nullptr;
    resetBuiltinResources();
    const auto folder = BuiltinResourcesFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->NativePath(), builtResources());
    QSet<QByteArray> contents;
    for (int n = 1; n <= 12; ++n) {
        const SoundPtr sound = kSounds[n - 1]();
        ASSERT_NE(sound, nullptr) << n;
        EXPECT_TRUE(sound->File().endsWith("/" + soundName(n)));
        // 16-bit PCM mono, and no two alike.
        const QByteArray& data = sound->Data();
        // These are two-byte little-endian fields of the WAV header: format 1, one channel and
        // 0x10 = 16 bits per sample. The length of 2 is given because each value contains a zero
        // byte, where a plain C string would end.
        EXPECT_EQ(data.mid(20, 2), QByteArray("\x01\x00", 2)) << n;
        EXPECT_EQ(data.mid(22, 2), QByteArray("\x01\x00", 2)) << n;
        EXPECT_EQ(data.mid(34, 2), QByteArray("\x10\x00", 2)) << n;
        contents.insert(data);
    }
    // Equal contents would collapse in the set, so 12 entries mean 12 different sounds.
    EXPECT_EQ(contents.size(), 12);
    const PicturePtr product = Lumbrel();
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->HasAlpha());
    const PicturePtr icon = OpenPictureWithMask("Lumbrel_22");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Width(), 22);
    EXPECT_EQ(icon->Height(), 22);
    EXPECT_TRUE(icon->HasAlpha());
    EXPECT_EQ(qAlpha(icon->image().pixel(0, 0)), 0);   // transparent corner
    EXPECT_EQ(qAlpha(icon->image().pixel(11, 14)), 255);
    resetBuiltinResources();
}

TEST(BuiltinResources, ASoundIsLoadedOnceAndKept)
{
    Folder folder;
    folder.copy(soundName(1));
    const SoundPtr first = Geluid01();
    ASSERT_NE(first, nullptr);
    // Removed or replaced afterwards: the same sound comes back, the file is not read again.
    folder.remove(soundName(1));
    // The pointers are compared, not the contents, so a freshly loaded equal sound would fail.
    EXPECT_EQ(Geluid01(), first);
    folder.write(soundName(1), "now it is broken");
    EXPECT_EQ(Geluid01(), first);
    EXPECT_FALSE(first->Data().isEmpty());
}

TEST(BuiltinResources, ASoundMissingAtFirstStaysSilent)
{
    Folder folder;
    EXPECT_EQ(Geluid02(), nullptr);
    folder.copy(soundName(2));
    // The file is there now, but the first failed load is remembered, so it is not tried again.
    EXPECT_EQ(Geluid02(), nullptr);
    // A broken file counts as a failed load too.
    folder.write(soundName(3), QByteArray(300, '\x07'));
    EXPECT_EQ(Geluid03(), nullptr);
    folder.copy(soundName(3));
    EXPECT_EQ(Geluid03(), nullptr);
}

TEST(BuiltinResources, SoundsAreIndependent)
{
    Folder folder;
    for (int n = 1; n <= 12; ++n)
        if (n != 5 && n != 9)
            folder.copy(soundName(n));
    // Has both signatures, RIFF at byte 0 and WAVE at byte 8, but no proper chunks after them, so
    // the signatures alone must not be enough. Sound 5 is missing, and the other ten must load
    // regardless.
    folder.write(soundName(9), "RIFF....WAVEjunk");
    for (int n = 1; n <= 12; ++n) {
        const bool expected = n != 5 && n != 9;
        EXPECT_EQ(kSounds[n - 1]() != nullptr, expected) << n;
    }
    // Each accessor reads its own file.
    EXPECT_NE(Geluid01()->Data(), Geluid02()->Data());
    EXPECT_TRUE(Geluid12()->File().endsWith("Geluid12.wav"));
}

TEST(BuiltinResources, NoResourcesFolderGivesNothing)
{
    // A hook that returns no folder differs from an empty hook: it does not fall back to the built
    // folder.
    rb::outside().builtinResourcesFolder = [] { return rb::FolderItemPtr(); };
    resetBuiltinResources();
    EXPECT_EQ(Geluid04(), nullptr);
    EXPECT_EQ(Lumbrel(), nullptr);
    EXPECT_EQ(OpenPictureWithMask("Lumbrel_22"), nullptr);
    rb::outside().builtinResourcesFolder = nullptr;
    resetBuiltinResources();
}

TEST(BuiltinResources, ProductPictureIsRetriedWhileMissingThenKept)
{
    Folder folder;
    // Unlike with the sounds, neither this miss nor the broken file below is remembered. The first
    // good load is, and it outlives the file.
    EXPECT_EQ(Lumbrel(), nullptr);
    folder.write("Lumbrel.png", "not a png");
    EXPECT_EQ(Lumbrel(), nullptr);
    folder.copy("Lumbrel.png");
    const PicturePtr picture = Lumbrel();
    ASSERT_NE(picture, nullptr);
    folder.remove("Lumbrel.png");
    EXPECT_EQ(Lumbrel(), picture);
}

TEST(BuiltinResources, OpenPictureWithMaskReadsTheFileOnEveryCall)
{
    Folder folder;
    EXPECT_EQ(OpenPictureWithMask("Lumbrel_22"), nullptr);
    folder.copy("Lumbrel_22.png");
    const PicturePtr first = OpenPictureWithMask("Lumbrel_22");
    ASSERT_NE(first, nullptr);
    const PicturePtr second = OpenPictureWithMask("Lumbrel_22");
    ASSERT_NE(second, nullptr);
    // Both pictures are still held here, so two loads cannot share an address by chance.
    EXPECT_NE(first, second);   // not cached
    // Replaced on disk: the next call shows the new file.
    folder.copy("Lumbrel.png");
    // The old file must go first, since QFile::copy does not overwrite. The new one is told apart
    // by its width, 300 instead of 22.
    folder.remove("Lumbrel_22.png");
    ASSERT_TRUE(QFile::copy(folder.path("Lumbrel.png"), folder.path("Lumbrel_22.png")));
    const PicturePtr replaced = OpenPictureWithMask("Lumbrel_22");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->Width(), 300);
    // Removed or broken: nothing.
    folder.write("Lumbrel_22.png", "broken");
    EXPECT_EQ(OpenPictureWithMask("Lumbrel_22"), nullptr);
    folder.remove("Lumbrel_22.png");
    EXPECT_EQ(OpenPictureWithMask("Lumbrel_22"), nullptr);
}

TEST(BuiltinResources, OpenPictureWithMaskAlwaysAddsPng)
{
    Folder folder;
    folder.copy("Lumbrel_22.png");
    EXPECT_EQ(OpenPictureWithMask("Lumbrel_22.png"), nullptr);   // looks for Lumbrel_22.png.png
    ASSERT_TRUE(QFile::copy(folder.path("Lumbrel_22.png"), folder.path("Lumbrel_22.png.png")));
    EXPECT_NE(OpenPictureWithMask("Lumbrel_22.png"), nullptr);
    // A name is one file in the folder, never a way out of it.
    EXPECT_EQ(OpenPictureWithMask("../Resources/Lumbrel_22"), nullptr);
}

TEST(BuiltinResources, SoundsAreReleasedWhenTheEventLoopEnds)
{
    Folder folder;
    folder.copy(soundName(6));
    // The pointer returned by Geluid06() ends with this statement, so afterwards the sound lives
    // only through the accessor's own reference.
    const std::weak_ptr<rb::Sound> loaded = Geluid06();
    ASSERT_FALSE(loaded.expired());
    // The event loop ends: aboutToQuit releases the sounds.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // The exit above is queued because exit() has no effect before the loop runs; here it is the
    // loop that delivers it, and then ends.
    QCoreApplication::exec();
    EXPECT_TRUE(loaded.expired());
    // The file is still in the folder, yet after the release the sound is not loaded again.
    EXPECT_EQ(Geluid06(), nullptr);
}
