// The converter program lumbrel-plutil, run as the program runs it: a separate process with an
// argument list. Conversions in both directions keep the values (checked with plistlib), and
// every failure leaves the file byte for byte as it was.
#include "prefstore/PlistTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plisttest;

namespace {

QString converter()
{
    return QCoreApplication::applicationDirPath() + "/lumbrel-plutil";
}

struct Outcome {
    int exitCode = -1;
    QByteArray err;
};

Outcome convert(const QStringList& args)
{
    QProcess p;
    p.start(converter(), args);
    Outcome o;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return o;
    o.exitCode = p.exitCode();
    o.err = p.readAllStandardError();
    return o;
}

const char* kTree = R"({"t":"dict","items":[
  ["Accounts",{"t":"array","items":[{"t":"dict","items":[
     ["Email",{"t":"string","v":"jan@example.nl"}],["Port",{"t":"integer","v":"110"}],
     ["SSL",{"t":"boolean","v":"false"}],["Naam",{"t":"string","v":"Grüße <&>"}]]}]}],
  ["Alerts",{"t":"array","items":[]}],
  ["Ratio",{"t":"real","v":"0.1"}],["Blob",{"t":"data","v":"AAFiaW5hcnn/"}],
  ["When",{"t":"date","v":"2026-12-17T10:30:05Z"}],["Empty",{"t":"string","v":""}]]})";

class Converter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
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
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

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
        EXPECT_NE(o.exitCode, 0) << c.name;
        EXPECT_NE(o.exitCode, -1) << c.name;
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
        EXPECT_NE(o.exitCode, -1) << args.join(' ').toStdString();
        EXPECT_FALSE(o.err.isEmpty());
    }
    EXPECT_EQ(readFile(dir.filePath("good.plist")), xml);
}

TEST_F(Converter, AnUnwritableFolderFailsCleanly)
{
    QDir(dir.path()).mkdir("ro");
    const QString file = make("ro/x.plist", "xml");
    const QByteArray before = readFile(file);
    ReadOnlyFolder readOnly(dir.filePath("ro"));
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "no way to make a folder read-only here";
    const Outcome o = convert({"-convert", "binary1", file});
    readOnly.release();
    EXPECT_NE(o.exitCode, 0);
    EXPECT_NE(o.exitCode, -1);
    EXPECT_TRUE(o.err.startsWith("lumbrel-plutil: ")) << o.err.toStdString();
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(QDir(dir.filePath("ro")).entryList(QDir::Files | QDir::Hidden), QStringList{"x.plist"});
}

} // namespace
