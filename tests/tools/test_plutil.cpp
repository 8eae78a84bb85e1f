// The converter program lumbrel-plutil, run as the program runs it: a separate process with an
// argument list. Conversions in both directions keep the values (checked with plistlib), and
// every failure leaves the file byte for byte as it was.
#include "prefstore/PlistTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace plisttest;

namespace {

// The converter is looked for in the folder of the test executable, so the two must be put side by
// side. The path is known only once main has made the application object.
QString converter()
{
    return QCoreApplication::applicationDirPath() + "/lumbrel-plutil";
}

// What one run gave. An exit code of -1 means that the converter did not start, did not end in
// time or was killed by a signal; its error text is then left empty.
struct Outcome {
    int exitCode = -1;
    QByteArray err;
};

// Runs the converter once and waits for its end. The limit is in bytes of address space; 0 sets
// none.
Outcome convert(const QStringList& args, qint64 memoryLimit = 0)
{
    QProcess p;
    // The modifier runs in the child, after the fork and before the converter is loaded, so the
    // limit binds the converter and not the test program. Keep it to plain system calls.
    if (memoryLimit > 0)
        p.setChildProcessModifier([memoryLimit] {
            const struct rlimit limit {rlim_t(memoryLimit), rlim_t(memoryLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    p.start(converter(), args);
    Outcome o;
    // A false result covers a failed start as well as the timeout. The exit code of a crashed
    // process means nothing, so a crash must not reach the line that reads it. A converter still
    // running is killed when p goes out of scope.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return o;
    o.exitCode = p.exitCode();
    o.err = p.readAllStandardError();
    return o;
}

// A dictionary is a list of [key, value] pairs, and numbers are held as text, so that reading the
// JSON cannot round them. The tree has eight kinds of value, with an empty array, an empty string
// and characters that XML must escape.
const char* kTree = R"({"t":"dict","items":[
  ["Accounts",{"t":"array","items":[{"t":"dict","items":[
     ["Email",{"t":"string","v":"jan@example.nl"}],["Port",{"t":"integer","v":"110"}],
     ["SSL",{"t":"boolean","v":"false"}],["Naam",{"t":"string","v":"Grüße <&>"}]]}]}],
  ["Alerts",{"t":"array","items":[]}],
  ["Ratio",{"t":"real","v":"0.1"}],["Blob",{"t":"data","v":"AAFiaW5hcnn/"}],
  ["When",{"t":"date","v":"2026-12-17T10:30:05Z"}],["Empty",{"t":"string","v":""}]]})";

// Each test gets a fixture of its own, and with it a fresh folder that is removed at the end.
class Converter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Writes kTree with plistlib, so the input does not depend on the converter. The name may hold
    // a subfolder, which must exist. A failed write is reported, but the path is returned all the
    // same.
    QString make(const QString& name, const QString& format)
    {
        const QString file = dir.filePath(name);
        QString err;
        EXPECT_TRUE(plistlibWrite(QJsonDocument::fromJson(kTree).object(), dir.filePath("tree.json"), file, format, &err))
            << err.toStdString();
        return file;
    }
    QStringList files() const
    {
        // Hidden entries count too, so a temporary file left behind under a dotted name shows up.
        // The names come sorted, and expected lists must be in that order.
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("tree.json");
        return names;
    }
    QTemporaryDir dir;
};

TEST_F(Converter, ConvertsBothWaysInPlaceKeepingValuesAndMode)
{
    const QJsonValue expected = normalized(QJsonDocument::fromJson(kTree).object());
    // Blanks and shell characters in the name mean nothing: no shell is involved.
    const QString file = make("a b;$(touch x) 'q'.plist", "binary");
    ::chmod(QFile::encodeName(file).constData(), 0640);

    Outcome o = convert({"-convert", "xml1", file});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(readFile(file).startsWith("<?xml"));
    EXPECT_EQ(normalized(plistlibView(file)), expected);
    // A file put in place of the old one would have a mode of its own unless the old mode is
    // carried over. The mask drops the file type bits.
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The input is now the converter's own XML, so plistlib's view afterwards vouches for both
    // steps.
    o = convert({"-convert", "binary1", file});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(readFile(file).startsWith("bplist00"));
    EXPECT_EQ(normalized(plistlibView(file)), expected);

    // A file already in the form asked for is converted all the same.
    o = convert({"-convert", "binary1", file});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(normalized(plistlibView(file)), expected);
    EXPECT_EQ(files(), QStringList{"a b;$(touch x) 'q'.plist"});
}

TEST_F(Converter, FailuresLeaveTheFileAsItWas)
{
    // The damaged cases are cut from these. A binary plist ends in a trailer of 32 bytes, so
    // taking off 20 leaves 12 of it.
    const QByteArray binary = readFile(make("good.bplist", "binary"));
    const QByteArray xml = readFile(make("good.plist", "xml"));
    struct Case {
        const char* name;
        QByteArray content;
        const char* format;
    } cases[] = {
        {"text that is no plist", "hello world\n", "binary1"},
        {"truncated binary", binary.left(binary.size() - 20), "xml1"},
        {"truncated xml", xml.left(xml.size() / 2), "binary1"},
        {"empty file", "", "xml1"},
        {"binary mark only", "bplist00", "xml1"},
    };
    for (const auto& c : cases) {
        const QString file = dir.filePath("bad.plist");
        writeFile(file, c.content);
        const Outcome o = convert({"-convert", c.format, file});
        // Code 1 is the verdict on the file; trouble with the folder gives 3, as the last test
        // shows.
        EXPECT_EQ(o.exitCode, 1) << c.name << ": the file itself cannot be converted";
        EXPECT_TRUE(o.err.startsWith("lumbrel-plutil: ")) << c.name << o.err.toStdString();
        EXPECT_EQ(readFile(file), c.content) << c.name;
        EXPECT_EQ(files(), (QStringList{"bad.plist", "good.bplist", "good.plist"})) << c.name;
    }

    // Wrong command lines, a missing file and a folder.
    QDir(dir.path()).mkdir("folder");
    const QStringList bad[] = {
        {},
        {"-convert", "xml1"},
        {"-convert", "json", dir.filePath("good.plist")},
        {"-c", "xml1", dir.filePath("good.plist")},
        {"-convert", "xml1", dir.filePath("good.plist"), "extra"},
        {"-convert", "xml1", dir.filePath("missing.plist")},
        {"-convert", "xml1", dir.filePath("folder")},
    };
    for (const auto& args : bad) {
        const Outcome o = convert(args);
        EXPECT_NE(o.exitCode, 0) << args.join(' ').toStdString();
        // An exit code of -1 comes from convert() itself, so this tells a refusal from a crash or
        // a hang. Which code it is stays open here.
        EXPECT_NE(o.exitCode, -1) << args.join(' ').toStdString();
        EXPECT_FALSE(o.err.isEmpty());
    }
    // Three of the wrong command lines name this file, and none may have touched it.
    EXPECT_EQ(readFile(dir.filePath("good.plist")), xml);
}

TEST_F(Converter, TreesPastTheLimitsAreRefusedBeforeTheyAreBuilt)
{
    // Each file is small; what it stands for is not. Every conversion runs with at most 1 GiB
    // of address space and must end, refused, with the file as it was.
    struct Case {
        const char* name;
        // The stored form. Unfolded, 5 levels of 40 come to 40^5 = 102,400,000 strings, 4 levels
        // to 2,560,000, and 100 x 100 texts of 8,000 characters to 80,000,000 characters.
        QByteArray bytes;
        const char* format;
        // A part of the error text, which shows that the file was refused for the reason meant and
        // not for another.
        const char* message;
    } cases[] = {
        {"5 levels of 40 shared references", referenceBomb(5, 40), "xml1", "more nodes than the limit"},
        {"4 levels of 40 to binary", referenceBomb(4, 40), "binary1", "more nodes than the limit"},
        {"a long text referred to from many places", referenceBomb(2, 100, QByteArray(8000, 'a')), "xml1",
         "its text would be larger than the limit"},
        {"one array of 300,000 references", binaryPlist({binaryArray(QList<quint64>(300000, 1), 1), QByteArray("\x51x", 2)}, 0, 1),
         "xml1", "more nodes than the limit"},
        {"100,000 nested arrays", deepBinary(100000), "xml1", "nested deeper than the limit"},
        {"100,000 nested arrays in XML", deepXml(100000), "binary1", "nested deeper than the limit"},
        {"an array that holds itself", binaryPlist({binaryArray({1}, 1), binaryArray({0}, 1)}, 0, 1), "xml1",
         "contain themselves"},
        {"a reference past the last object", binaryPlist({binaryArray({7}, 1)}, 0, 1), "xml1", "out of range"},
    };
    for (const auto& c : cases) {
        const QString file = dir.filePath("hostile.plist");
        writeFile(file, c.bytes);
        QElapsedTimer timer;
        timer.start();
        const Outcome o = convert({"-convert", c.format, file}, qint64(1) << 30);
        EXPECT_LT(timer.elapsed(), 20000) << c.name;
        // Running out of memory or stack would end the process by a signal, which gives -1 and
        // fails here.
        EXPECT_EQ(o.exitCode, 1) << c.name << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(c.message)) << c.name << ": " << o.err.toStdString();
        EXPECT_EQ(readFile(file), c.bytes) << c.name;
        EXPECT_EQ(files(), QStringList{"hostile.plist"}) << c.name;
    }

    // Sharing below the limits is followed as before: 3 levels of 40 are 64,000 strings.
    const QString file = dir.filePath("shared.plist");
    writeFile(file, referenceBomb(3, 40));
    const Outcome o = convert({"-convert", "xml1", file}, qint64(1) << 30);
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    // Each shared reference is written out in full: 40 x 40 x 40 = 64,000. The node limit
    // therefore lies above this and below the 300,000 references refused earlier.
    EXPECT_EQ(readFile(file).count("<string>x</string>"), 64000);
    QFile::remove(file);
}

// The line breaks and tabs of a string become character references in the XML form, so that
// the program's line reader gets them exactly; a NUL in a string or key refuses the file,
// which libplist would otherwise cut.
TEST_F(Converter, StringsKeepTheirLineBreaksAndANulIsRefused)
{
    const QString file = dir.filePath("strings.plist");
    QString err;
    ASSERT_TRUE(plistlibWrite(QJsonDocument::fromJson(R"({"t":"dict","items":[
        ["k\nl",{"t":"string","v":"a\nb\tc\r"}],["d",{"t":"data","v":"AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/"}]]})").object(),
                              dir.filePath("tree.json"), file, "binary", &err)) << err.toStdString();
    Outcome o = convert({"-convert", "xml1", file});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QByteArray xml = readFile(file);
    EXPECT_TRUE(xml.contains("<key>k&#10;l</key>")) << xml.toStdString();
    // An XML reader turns a bare carriage return into a line feed; only the reference &#13; brings
    // it back as it was.
    EXPECT_TRUE(xml.contains("<string>a&#10;b&#9;c&#13;</string>")) << xml.toStdString();
    EXPECT_EQ(o.exitCode, 0);
    o = convert({"-convert", "binary1", file});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonValue view = plistlibView(file, &err);
    EXPECT_EQ(view.toObject().value("items").toArray().at(0).toArray().at(0).toString(), "k\nl") << err.toStdString();
    EXPECT_EQ(view.toObject().value("items").toArray().at(0).toArray().at(1).toObject().value("v").toString(), "a\nb\tc\r");

    // The NUL stands in a plain string, in a key and in a string outside ASCII. The last is stored
    // as UTF-16, where é is the bytes 00 E9, so a zero byte alone does not prove a NUL.
    for (const char* json : {R"({"t":"dict","items":[["n",{"t":"string","v":"x\u0000y"}]]})",
                             R"({"t":"dict","items":[["k\u0000a",{"t":"integer","v":"1"}]]})",
                             R"({"t":"dict","items":[["u",{"t":"string","v":"\u00e9\u0000\u20ac"}]]})"}) {
        ASSERT_TRUE(plistlibWrite(QJsonDocument::fromJson(json).object(), dir.filePath("tree.json"), file, "binary", &err))
            << err.toStdString();
        const QByteArray before = readFile(file);
        o = convert({"-convert", "xml1", file});
        EXPECT_EQ(o.exitCode, 1) << json;
        EXPECT_TRUE(o.err.contains("NUL")) << o.err.toStdString();
        EXPECT_EQ(readFile(file), before) << json;
    }
}

TEST_F(Converter, AnUnwritableFolderFailsCleanly)
{
    QDir(dir.path()).mkdir("ro");
    // The file must be made before the folder is closed to writing.
    const QString file = make("ro/x.plist", "xml");
    const QByteArray before = readFile(file);
    ReadOnlyFolder readOnly(dir.filePath("ro"));
    // Permission bits do not hold back every account, root above all; the test would then prove
    // nothing.
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "no way to make a folder read-only here";
    const Outcome o = convert({"-convert", "binary1", file});
    readOnly.release();
    EXPECT_EQ(o.exitCode, 3) << "a failure that says nothing about the file";
    EXPECT_TRUE(o.err.startsWith("lumbrel-plutil: ")) << o.err.toStdString();
    EXPECT_EQ(readFile(file), before);
    // files() lists the top folder only, so the subfolder is listed here, hidden files included,
    // to find leftovers.
    EXPECT_EQ(QDir(dir.filePath("ro")).entryList(QDir::Files | QDir::Hidden), QStringList{"x.plist"});
}

} // namespace
