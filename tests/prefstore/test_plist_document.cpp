// The property-list document on real files: loading and saving text and binary files, the
// two-file table, header lines, interoperability with plistlib and libplist's plistutil, and
// every failure path leaving the user's file whole.
#include "PlistTestUtil.h"
#include "core/Outside.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace plisttest;

namespace {

QByteArray defaultHeaderText()
{
    QByteArray out;
    for (const QString& line : plist::DefaultHeaders())
        out += line.toUtf8() + "\n";
    return out;
}

// A tree every independent reader knows: every standard type, nesting, awkward texts.
QJsonObject sampleTree()
{
    const char* json = R"({"t":"dict","items":[
      ["Accounts",{"t":"array","items":[
        {"t":"dict","items":[
          ["Email",{"t":"string","v":"jan@example.nl"}],
          ["Port",{"t":"integer","v":"995"}],
          ["SSL",{"t":"boolean","v":"true"}],
          ["Sticky",{"t":"boolean","v":"false"}],
          ["Naam",{"t":"string","v":"Grüße — <Jan> & \"Piet\" 'x'"}],
          ["Empty",{"t":"string","v":""}],
          ["Lines",{"t":"string","v":"first line\nsecond line"}]]},
        {"t":"dict","items":[["Port",{"t":"integer","v":"-1"}]]},
        {"t":"string","v":"loose <string>"},
        {"t":"integer","v":"0"},
        {"t":"array","items":[]},
        {"t":"dict","items":[]}]}],
      ["Alerts",{"t":"array","items":[]}],
      ["Nested",{"t":"dict","items":[
        ["Deeper",{"t":"dict","items":[["Ratio",{"t":"real","v":"-2.5e-07"}],["Half",{"t":"real","v":"0.5"}]]}],
        ["Blob",{"t":"data","v":"AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/AAFiaW5hcnn/"}],
        ["When",{"t":"date","v":"2026-12-17T10:30:05Z"}]]}],
      ["Key <with> & marks",{"t":"string","v":"v"}]]})";
    return QJsonDocument::fromJson(json).object();
}

class Document : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        rb::resetOutside();
    }
    void TearDown() override { rb::resetOutside(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Makes a file with plistlib from a typed tree; format "xml" or "binary".
    void makeWithPlistlib(const QJsonObject& tree, const QString& file, const QString& format)
    {
        QString err;
        ASSERT_TRUE(plistlibWrite(tree, path("tree.json"), file, format, &err)) << err.toStdString();
    }
    // A small executable script standing in for the converter.
    QString fakeConverter(const QString& name, const QByteArray& body)
    {
        const QString file = path(name);
        writeFile(file, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }
    QStringList leftovers(const QString& except) const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(except);
        names.removeAll("tree.json");
        return names;
    }

    QTemporaryDir dir;
};

TEST_F(Document, NewFileIsCreatedWithTheDefaultLayout)
{
    const QString file = path("Lumbrel Voorkeuren.plist");
    plist doc(file);
    EXPECT_TRUE(doc.error);
    EXPECT_EQ(doc.errorMessage, QFileInfo(file).absoluteFilePath() + " does not exist");
    EXPECT_EQ(doc.Headers().mid(1), plist::DefaultHeaders());
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc.root->name, "root");
    EXPECT_EQ(doc.root->RootClass(), &doc);

    doc.root->AddArray("Accounts");
    doc.root->child("Accounts")->AppendDict();
    doc.root->child("Accounts")->index(0)->SetString("Email", "a@b.nl");
    doc.root->child("Accounts")->index(0)->SetBoolean("SSL", false);
    doc.root->AddArray("Alerts");
    doc.Save();
    const QByteArray expected = defaultHeaderText()
        + "\t<key>Accounts</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Email</key>\n\t\t\t<string>a@b.nl</string>\n"
          "\t\t\t<key>SSL</key>\n\t\t\t<false/>\n\t\t</dict>\n\t</array>\n\t<key>Alerts</key>\n\t<array/>\n"
          "</dict>\n</plist>\n";
    EXPECT_EQ(readFile(file).toStdString(), expected.toStdString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only";
    EXPECT_EQ(leftovers("Lumbrel Voorkeuren.plist"), QStringList());

    // Loaded again: the same headers, the same tree, the same bytes when saved unchanged.
    plist again(file);
    EXPECT_FALSE(again.error) << again.errorMessage.toStdString();
    EXPECT_EQ(typed(*again.root), typed(*doc.root));
    again.Save();
    EXPECT_EQ(readFile(file), expected);
}

TEST_F(Document, TheTwoFileTable)
{
    const QString first = path("first.plist");
    const QString second = path("second.plist");
    const QByteArray secondText = defaultHeaderText() + "\t<key>From</key>\n\t<string>second</string>\n</dict>\n</plist>\n";
    writeFile(second, secondText);

    {   // First missing: the second is read, the first is written, the second stays.
        plist doc(first, second);
        EXPECT_FALSE(doc.error);
        EXPECT_EQ(doc.root->GetString("From"), "second");
        doc.root->SetString("From", "edited");
        doc.Save();
        EXPECT_EQ(readFile(second), secondText);
        EXPECT_TRUE(readFile(first).contains("<string>edited</string>"));
    }
    {   // First present: it is read and written in place; Cleanup of a text document deletes nothing.
        plist doc(first, second);
        EXPECT_EQ(doc.root->GetString("From"), "edited");
        EXPECT_EQ(doc.SavePath(), first);
        doc.Save(true);
        doc.Cleanup();
        EXPECT_TRUE(QFileInfo::exists(first));
        EXPECT_TRUE(QFileInfo::exists(second));
    }
    {   // Neither present: the message names the second file.
        plist doc(path("a.plist"), path("b.plist"));
        EXPECT_EQ(doc.errorMessage, QFileInfo(path("b.plist")).absoluteFilePath() + " does not exist");
        doc.Save();
        EXPECT_TRUE(QFileInfo::exists(path("a.plist")));
        EXPECT_FALSE(QFileInfo::exists(path("b.plist")));
    }
    {   // First missing, second binary: the second is read and written back binary; the first
        // is not created.
        const QString binary = path("second.bplist");
        makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", QJsonArray{QJsonArray{"From", QJsonObject{{"t", "string"}, {"v", "binary"}}}}}},
                         binary, "binary");
        plist doc(path("c.plist"), binary);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        EXPECT_TRUE(doc.isBinary);
        EXPECT_EQ(doc.org, binary);
        EXPECT_EQ(doc.root->GetString("From"), "binary");
        doc.root->SetString("From", "edited");
        doc.Save();
        EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("c.plist")));
        EXPECT_TRUE(readFile(binary).startsWith("bplist"));
        EXPECT_EQ(plist(binary).root->GetString("From"), "edited");
    }
}

TEST_F(Document, HeaderLines)
{
    struct Case {
        const char* name;
        QByteArray text;
        const char* error; // empty: no error
        QStringList headers;
    } cases[] = {
        {"first line is the root", "<dict>\n<key>a</key>\n<true/>\n</dict>\n</plist>\n", "", {"<dict>"}},
        {"indented root line", "<plist>\n\t<dict>\n<key>a</key>\n<true/>\n</dict>\n", "", {"<plist>", "\t<dict>"}},
        {"root line with a blank", "<dict> \n<key>a</key>\n<true/>\n</dict>\n", "", {"<dict>"}},
        {"all on one line",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict><key>a</key><true/></dict></plist>",
         "", {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict>"}},
        {"declaration over two lines", "<!DOCTYPE plist\n  SYSTEM \"x.dtd\"><plist><dict>\n<key>a</key><true/>\n</dict></plist>\n", "",
         {"<!DOCTYPE plist", "  SYSTEM \"x.dtd\"><plist><dict>"}},
        {"another root element", "<plist>\n<array>\n<dict>\n</dict>\n</array>\n</plist>\n", "Not a plist file", {"<plist>", "<array>"}},
        {"cut short", "<plist>\n<dict>\n<key>a</key>\n<true/>\n<key>b</key>\n<dict>\n", "Not a plist file: ", {"<plist>", "<dict>"}},
        {"cut inside a value", "<plist>\n<dict>\n<key>a</key>\n<string>abc", "Not a plist file: ", {"<plist>", "<dict>"}},
        {"unclosed value", "<plist>\n<dict>\n<key>a</key>\n<string>abc\n</dict>\n</plist>\n", "Not a plist file: ", {"<plist>", "<dict>"}},
        {"more after the end", "<plist>\n<dict>\n</dict>\n</plist>\n<dict>\n", "Not a plist file: ", {"<plist>", "<dict>"}},
        {"empty file", "", "Not a plist file", {}},
        {"short first line", "bpli\n", "Not a plist file", {"bpli"}},
        {"other text", "hello\nworld", "Not a plist file", {"hello", "world"}},
        {"comment kept in the header", "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n", "",
         {"<?xml version=\"1.0\"?>", "<!-- made by hand -->", "<plist version=\"1.0\">", "<dict>"}},
        {"CR LF line ends", "<plist version=\"1.0\">\r\n<dict>\r\n<key>a</key>\r\n<true/>\r\n</dict>\r\n</plist>\r\n", "", {"<plist version=\"1.0\">", "<dict>"}},
    };
    for (const auto& c : cases) {
        const QString file = path("h.plist");
        writeFile(file, c.text);
        plist doc(file);
        if (QByteArray(c.error).endsWith(": ")) { // a file that reads to a point and then fails
            EXPECT_TRUE(doc.error && doc.errorMessage.startsWith(c.error)) << c.name << doc.errorMessage.toStdString();
        } else {
            EXPECT_EQ(doc.error ? doc.errorMessage : QString(), QString(c.error)) << c.name;
        }
        EXPECT_EQ(doc.Headers().mid(1), c.headers) << c.name;
        if (*c.error) {
            EXPECT_EQ(doc.root->count(), 0) << c.name << ": nothing of a file that did not load is held";
        }
        doc.Save();
        if (*c.error) {
            EXPECT_EQ(readFile(file), c.text) << c.name << ": a file that did not load is never written";
            EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
        }
    }
}

TEST_F(Document, AnEmptyRootElementReadsAndSavesAsAValidFile)
{
    const QString file = path("empty.plist");
    makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", QJsonArray()}}, file, "xml");
    ASSERT_TRUE(readFile(file).contains("<dict/>"));
    plist doc(file);
    EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_EQ(doc.root->count(), 0);
    doc.root->SetString("Added", "");
    doc.Save();
    QString err;
    EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(typed(*doc.root))) << err.toStdString();

    // A binary file with an empty root: libplist's text form of it is "<dict/>" too.
    const QString binary = path("empty.bplist");
    makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", QJsonArray()}}, binary, "binary");
    plist bin(binary);
    EXPECT_FALSE(bin.error) << bin.errorMessage.toStdString();
    EXPECT_TRUE(bin.isBinary);
    EXPECT_EQ(bin.root->count(), 0);
    bin.root->SetString("Added", "");
    bin.Save();
    EXPECT_FALSE(bin.error) << bin.errorMessage.toStdString();
    EXPECT_TRUE(readFile(binary).startsWith("bplist"));
    EXPECT_EQ(normalized(plistlibView(binary, &err)), normalized(typed(*bin.root))) << err.toStdString();
}

TEST_F(Document, PlistlibReadsEveryFileTheWriterWrites)
{
    // Build the sample through the node's own operations by reading plistlib's file, then write
    // it ourselves and have plistlib read our file.
    const QString theirs = path("theirs.plist");
    makeWithPlistlib(sampleTree(), theirs, "xml");
    plist doc(theirs);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    doc.root->child("Accounts")->index(0)->SetString("Added", "a <b> & c");
    doc.root->SetReal("Pi", 3.14159);
    doc.root->SetInteger("Big", -2147483648.0);
    doc.Save();
    QString err;
    const QJsonValue view = plistlibView(theirs, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    EXPECT_EQ(normalized(view), normalized(typed(*doc.root)));
}

// Random trees (fixed seeds): awkward texts, every scalar type, nesting. Each is saved, read
// back by this reader unchanged, and read by plistlib to the same values.
void fillRandomly(plistDict& node, QRandomGenerator& rng, int depth)
{
    static const QString alphabet = QString::fromUtf8("aZ09 <>&\"';#/\\=é€😀\r-");
    auto text = [&](bool allowCr) {
        QString out;
        const int n = int(rng.bounded(12));
        for (int i = 0; i < n; ++i) {
            const QChar c = alphabet.at(qsizetype(rng.bounded(int(alphabet.size()))));
            if (c.isSurrogate()) { // keep the pair together
                out += alphabet.mid(alphabet.indexOf(QString::fromUtf8("😀")), 2);
                continue;
            }
            if (c == u'\r' && !allowCr)
                continue;
            out += c;
        }
        return out;
    };
    const int entries = depth == 0 ? 8 + int(rng.bounded(8)) : int(rng.bounded(7));
    for (int i = 0; i < entries; ++i) {
        const QString key = node.isArray ? QString() : text(false);
        const int kind = int(rng.bounded(depth < 4 ? 8 : 6));
        auto set = [&](auto setter, auto appender) { node.isArray ? appender() : setter(); };
        switch (kind) {
        case 0: set([&] { node.SetString(key, text(true)); }, [&] { node.AppendString(text(true)); }); break;
        case 1: {
            const int v = int(rng.generate());
            set([&] { node.SetInteger(key, v); }, [&] { node.AppendInteger(v); });
            break;
        }
        case 2: {
            const double v = (rng.generateDouble() - 0.5) * std::pow(10.0, int(rng.bounded(40)) - 20);
            set([&] { node.SetReal(key, v); }, [&] { node.AppendDouble(v); });
            break;
        }
        case 3: {
            const bool v = rng.bounded(2) == 1;
            set([&] { node.SetBoolean(key, v); }, [&] { node.AppendBoolean(v); });
            break;
        }
        case 4: {
            QByteArray bytes(int(rng.bounded(60)), Qt::Uninitialized);
            for (auto& b : bytes)
                b = char(rng.bounded(256));
            const QString v = QString::fromLatin1(bytes.toBase64());
            set([&] { node.SetData(key, v); }, [&] { node.AppendData(v); });
            break;
        }
        case 5: set([&] { node.SetString(key, QString()); }, [&] { node.AppendString(QString()); }); break;
        case 6:
            if (node.isArray) {
                node.AppendDict();
                fillRandomly(*node.index(node.indexOf), rng, depth + 1);
            } else if (auto c = node.child(key)) {
                fillRandomly(*c, rng, depth + 1);
            }
            break;
        default:
            if (node.isArray) {
                node.AppendArray();
                fillRandomly(*node.index(node.indexOf), rng, depth + 1);
            } else if (node.AddArray(key)) {
                fillRandomly(*node.child(key), rng, depth + 1);
            }
        }
    }
}

TEST_F(Document, RandomTreesRoundTripAndReadInPlistlib)
{
    qint64 written = 0;
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QRandomGenerator rng(seed);
        const QString file = path(QString("random-%1.plist").arg(seed));
        plist doc(file);
        fillRandomly(*doc.root, rng, 0);
        doc.Save();
        plist back(file);
        ASSERT_FALSE(back.error) << seed;
        EXPECT_EQ(typed(*back.root), typed(*doc.root)) << "seed " << seed;
        QString err;
        const QJsonValue view = plistlibView(file, &err);
        ASSERT_TRUE(view.isObject()) << "seed " << seed << ": " << err.toStdString();
        EXPECT_EQ(normalized(view), normalized(typed(*doc.root))) << "seed " << seed;
        written += QFileInfo(file).size();
    }
    std::printf("random trees: %lld bytes written\n", static_cast<long long>(written));
    EXPECT_GT(written, 12 * 400) << "the trees are too small to show anything";
}

TEST_F(Document, FilesOfOtherToolsReadBackToTheSameTree)
{
    const QJsonValue expected = normalized(sampleTree());
    // plistlib's own XML.
    const QString fromPython = path("python.plist");
    makeWithPlistlib(sampleTree(), fromPython, "xml");
    plist a(fromPython);
    ASSERT_FALSE(a.error) << a.errorMessage.toStdString();
    EXPECT_EQ(normalized(typed(*a.root)), expected);

    // libplist's plistutil: XML made from a binary file.
    const QString binary = path("python.bplist");
    makeWithPlistlib(sampleTree(), binary, "binary");
    const QString fromPlistutil = path("plistutil.plist");
    QString err;
    ASSERT_FALSE(run("plistutil", {"-i", binary, "-o", fromPlistutil, "-f", "xml"}, &err).isNull()) << err.toStdString();
    plist b(fromPlistutil);
    ASSERT_FALSE(b.error) << b.errorMessage.toStdString();
    EXPECT_EQ(normalized(typed(*b.root)), expected);
}

TEST_F(Document, TheDeclaredEncodingAndCdataAreHonoured)
{
    // plistlib's XML of a tree with letters beyond ASCII, recoded as the declaration then says.
    const QJsonObject tree = QJsonDocument::fromJson(R"({"t":"dict","items":[
        ["Naam",{"t":"string","v":"Grüße, Renée"}],["Accounts",{"t":"array","items":[
        {"t":"dict","items":[["Email",{"t":"string","v":"zoë@example.nl"}]]}]}]]})").object();
    const QString utf8File = path("utf8.plist");
    makeWithPlistlib(tree, utf8File, "xml");
    const QString utf8Text = QString::fromUtf8(readFile(utf8File));
    ASSERT_TRUE(utf8Text.contains("encoding=\"UTF-8\""));
    auto recoded = [&](const char* name, QStringConverter::Encoding encoding, bool bom) {
        QString text = utf8Text;
        text.replace("encoding=\"UTF-8\"", QStringLiteral("encoding=\"%1\"").arg(name));
        QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder(text));
    };
    // The same by the encoding's name, with a euro sign added where the encoding has one.
    auto recodedByName = [&](const char* name, const char* declared) {
        QString text = utf8Text;
        text.replace("encoding=\"UTF-8\"", QStringLiteral("encoding=\"%1\"").arg(declared));
        text.replace(QStringLiteral("Renée"), QStringLiteral("Renée €5"));
        QStringEncoder encoder(name);
        const QByteArray bytes = encoder(text);
        EXPECT_TRUE(encoder.isValid() && !encoder.hasError()) << name;
        EXPECT_FALSE(bytes.contains("\xe2\x82\xac")) << name << ": not UTF-8";
        return bytes;
    };
    const QByteArray cdata = readFile(utf8File).replace("<string>Grüße, Renée</string>",
                                                        "<string>Grüße<![CDATA[ <b>&amp;\"x\" ]]>, Renée</string>");

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error; // empty: reads as plistlib reads it
    } cases[] = {
        {"ISO-8859-1", recoded("ISO-8859-1", QStringConverter::Latin1, false), ""},
        {"UTF-16 with a byte-order mark", recoded("UTF-16", QStringConverter::Utf16LE, true), ""},
        {"UTF-16 big-endian", recoded("UTF-16", QStringConverter::Utf16BE, true), ""},
        {"CDATA", cdata, ""},
        {"windows-1252", recodedByName("windows-1252", "windows-1252"), ""},
        {"ISO-8859-15, named in small letters", recodedByName("ISO-8859-15", "iso-8859-15"), ""},
        {"an encoding not known", recoded("x-no-such-encoding", QStringConverter::Latin1, false), "Not a plist file: unknown text encoding"},
        {"a byte its encoding does not have (ISO-8859-7 0xAE)",
         recoded("ISO-8859-7", QStringConverter::Latin1, false).replace("Ren\xe9" "e", "Ren\xae" "e"), "Not a plist file: "},
        {"an encoding that does not keep ASCII (EBCDIC)", recoded("IBM037", QStringConverter::Latin1, false),
         "Not a plist file: unknown text encoding"},
        {"an encoding with shifts (UTF-7)", recoded("UTF-7", QStringConverter::Latin1, false), "Not a plist file: unknown text encoding"},
        {"an encoding of two bytes a character (Shift_JIS)", recoded("Shift_JIS", QStringConverter::Latin1, false),
         "Not a plist file: unknown text encoding"},
        {"bytes that are no UTF-8", recoded("ISO-8859-1", QStringConverter::Latin1, false).replace("ISO-8859-1", "UTF-8"),
         "Not a plist file: "},
        {"a CDATA section without its end", QByteArray(cdata).replace("]]>", ""), "Not a plist file: "},
        // A CDATA marker inside a comment is part of the comment, and a comment marker inside
        // a CDATA section part of the section.
        {"a CDATA marker inside a comment",
         readFile(utf8File).replace("<dict>", "<dict>\n\t<!-- an old value: <![CDATA[ x -->"), ""},
        {"a comment marker inside a CDATA section",
         readFile(utf8File).replace("<string>Grüße, Renée</string>", "<string>Grüße<![CDATA[ <!-- ]]>, Renée</string>"), ""},
    };
    for (const auto& c : cases) {
        const QString file = path("coded.plist");
        writeFile(file, c.bytes);
        plist doc(file);
        if (*c.error) {
            EXPECT_TRUE(doc.LoadFailed()) << c.name;
            EXPECT_TRUE(doc.errorMessage.startsWith(c.error)) << c.name << ": " << doc.errorMessage.toStdString();
            doc.Save();
            EXPECT_EQ(readFile(file), c.bytes) << c.name;
            continue;
        }
        QString err;
        const QJsonValue before = plistlibView(file, &err);
        ASSERT_TRUE(before.isObject()) << c.name << err.toStdString();
        EXPECT_FALSE(doc.error) << c.name << doc.errorMessage.toStdString();
        EXPECT_EQ(normalized(typed(*doc.root)), normalized(before)) << c.name;
        // Written back in UTF-8, declared as such, and read by plistlib as the same tree.
        doc.Save();
        const QByteArray saved = readFile(file);
        EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << c.name << saved.left(60).toStdString();
        EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(before)) << c.name << err.toStdString();
    }
}

// Valid XML that other readers take as plistlib does: character references with leading zeros
// of any length, and "<!--" where no comment can begin (inside a processing instruction, a
// DOCTYPE's literal or internal subset). Each file reads as plistlib reads it, and a save
// keeps it so.
TEST_F(Document, ValidXmlReadsAsPlistlibReadsIt)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray doctype = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    const QByteArray body = "<plist version=\"1.0\">\n<dict>\n\t<key>A</key>\n\t<string>x<![CDATA[<&>]]>y</string>\n"
                            "\t<key>B</key>\n\t<string>b</string>\n</dict>\n</plist>\n";
    const QByteArray zeros(200, '0');
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a decimal reference with leading zeros", head + doctype + "<plist version=\"1.0\">\n<dict>\n\t<key>&#0000000000065;</key>\n"
                                                   "\t<string>&#0000000000065;&#" + zeros + "66;</string>\n</dict>\n</plist>\n"},
        {"a hexadecimal reference with leading zeros", head + "<plist version=\"1.0\"><dict><key>k</key><string>&#x000000000041;"
                                                       "&#x" + zeros + "42;&#x0000000000000000000000010FFFF;</string></dict></plist>\n"},
        {"an instruction holding a comment marker", head + "<?note <!-- not a comment ?>\n" + doctype + body},
        {"an instruction holding a comment marker on the root's line",
         head + doctype + "<?note <!-- ?><plist version=\"1.0\"><dict><key>A</key><string>x<![CDATA[<&>]]>y</string></dict></plist>"},
        {"a DOCTYPE literal holding a comment marker",
         head + "<!DOCTYPE plist SYSTEM \"file:///x<!--y.dtd\">\n" + body},
        {"an internal subset with a comment and a literal holding \">\"",
         head + "<!DOCTYPE plist [\n<!-- a note > <dict> <!ELEMENT -->\n<!ATTLIST plist version CDATA \"1.0 > x\">\n"
                "<?pi > <dict> ?>\n]>\n" + body},
        {"instructions in the content and after the root",
         head + doctype + "<plist version=\"1.0\">\n<dict>\n\t<?x <!-- ?>\n\t<key>A</key>\n\t<string>x<?y?>y<![CDATA[<&>]]></string>\n"
                         "</dict>\n</plist>\n<?after <!-- ?>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("valid.plist");
        writeFile(file, c.bytes);
        QString err;
        const QJsonValue theirs = plistlibView(file, &err);
        ASSERT_TRUE(theirs.isObject()) << err.toStdString();
        plist doc(file);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        EXPECT_EQ(normalized(typed(*doc.root)), normalized(theirs));
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(theirs)) << err.toStdString();
        plist back(file);
        EXPECT_EQ(normalized(typed(*back.root)), normalized(theirs));
    }
    // A reference whose value is past the last code point is no character: it stays as written.
    writeFile(path("far.plist"), head + "<plist version=\"1.0\"><dict><key>k</key><string>&amp;#" + zeros
                                     + "1114112;</string></dict></plist>\n");
    plist far(path("far.plist"));
    EXPECT_EQ(far.root->GetString("k"), "&#" + zeros + "1114112;");
    EXPECT_EQ(plistDict::CodeToBrackets("&#" + zeros + "1114112;"), "&#" + zeros + "1114112;");
    EXPECT_EQ(plistDict::CodeToBrackets("&#x0000000000000000000110000;&#00;&#;&#x;"), "&#x0000000000000000000110000;&#00;&#;&#x;");
}

// A save refuses what its form cannot hold, with the file left as it was: the binary form has
// no NUL in its texts (libplist would end a text there, and two keys would become one) and its
// integers run from -2^63 to 2^64 - 1. The text form holds them all.
TEST_F(Document, ASaveRefusesValuesItsFormCannotHold)
{
    const QString binary = path("held.bplist");
    makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", QJsonArray{QJsonArray{"Kept", QJsonObject{{"t", "string"}, {"v", "yes"}}}}}},
                     binary, "binary");
    const QByteArray before = readFile(binary);
    const QString nul(QChar(0));
    struct Case {
        const char* name;
        std::function<void(plistDict&)> set;
        const char* refusal; // empty: held
    } cases[] = {
        {"two keys that differ after a NUL",
         [&](plistDict& r) {
             r.SetInteger("k" + nul + "a", 1);
             r.SetInteger("k" + nul + "b", 2);
         },
         "Could not open file for saving: the key \"k\\0a\" holds a NUL character, which a binary file cannot hold"},
        {"a text with a NUL", [&](plistDict& r) { r.SetString("s", "x" + nul + "y"); },
         "Could not open file for saving: the value of \"s\" holds a NUL character, which a binary file cannot hold"},
        {"a NUL in an array's text", [&](plistDict& r) { r.AddArray("list"); r.child("list")->AppendString(nul); },
         "Could not open file for saving: the value of \"0\" holds a NUL character, which a binary file cannot hold"},
        {"-1e19", [](plistDict& r) { r.SetInteger("i", -1e19); },
         "Could not open file for saving: the integer -10000000000000000000 of \"i\" is not a whole number a binary file "
         "holds (-9223372036854775808 to 18446744073709551615)"},
        {"2e19", [](plistDict& r) { r.SetInteger("i", 2e19); },
         "Could not open file for saving: the integer 20000000000000000000 of \"i\" is not a whole number a binary file "
         "holds (-9223372036854775808 to 18446744073709551615)"},
        {"a number that is no whole number", [](plistDict& r) { r.AddChild("d"); r.child("d")->types.insert("i", "integer"); r.child("d")->values.insert("i", "1.5"); },
         "Could not open file for saving: the integer 1.5 of \"i\" is not a whole number a binary file "
         "holds (-9223372036854775808 to 18446744073709551615)"},
        {"the ends of the range", [](plistDict& r) {
             r.types.insert("low", "integer");
             r.values.insert("low", "-9223372036854775808");
             r.types.insert("high", "integer");
             r.values.insert("high", "18446744073709551615");
             r.SetInteger("big", 1e19);
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(binary, before);
        plist bin(binary);
        ASSERT_TRUE(bin.isBinary) << bin.errorMessage.toStdString();
        c.set(*bin.root);
        bin.Save(true);
        const QString text = path("held.plist");
        QFile::remove(text);
        plist xml(text);
        c.set(*xml.root);
        xml.Save();
        ASSERT_FALSE(xml.error) << xml.errorMessage.toStdString();
        plist xmlBack(text);
        EXPECT_EQ(typed(*xmlBack.root), typed(*xml.root)) << "the text form holds it";
        if (*c.refusal) {
            EXPECT_EQ(bin.errorMessage.toStdString(), c.refusal);
            EXPECT_EQ(readFile(binary), before);
            EXPECT_EQ(leftovers("held.bplist"), QStringList{"held.plist"});
            continue;
        }
        ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
        ASSERT_TRUE(readFile(binary).startsWith("bplist"));
        QString err;
        const QJsonValue view = plistlibView(binary, &err);
        ASSERT_TRUE(view.isObject()) << err.toStdString();
        EXPECT_EQ(normalized(view), normalized(typed(*bin.root)));
        EXPECT_TRUE(QJsonDocument(view.toObject()).toJson().contains("18446744073709551615"));
        EXPECT_TRUE(QJsonDocument(view.toObject()).toJson().contains("-9223372036854775808"));
        EXPECT_TRUE(QJsonDocument(view.toObject()).toJson().contains("10000000000000000000"));
    }
}

// Strings of a binary file come back exactly through a load and a save: line feeds, carriage
// returns and the tabs that begin a line (the text form joins lines with CR and drops the
// indentation, so they travel as character references), and the other control characters; a
// NUL refuses the file whole.
TEST_F(Document, BinaryStringsComeBackExactlyAndANulRefusesTheFile)
{
    const QList<QPair<QString, QString>> strings = {
        {"lf", "line1\nline2\n"},
        {"cr", "a\rb\r"},
        {"crlf", "one\r\ntwo"},
        {"tabs", "\tfirst\n\t\tsecond\n\tthird"},
        {"key with\na line feed", "v"},
        {"entities", "&#10; &amp; <x>"},
        // XML forbids them, libplist takes and writes them raw: the binary form keeps them.
        {"controls", QStringLiteral("\x01a\x1f\x7f\x0b")},
        {QStringLiteral("\x02key"), "\x03"},
    };
    QJsonArray items;
    for (const auto& [key, value] : strings)
        items.append(QJsonArray{key, QJsonObject{{"t", "string"}, {"v", value}}});
    const QString file = path("strings.plist");
    makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", items}}, file, "binary");
    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    for (const auto& [key, value] : strings)
        EXPECT_EQ(doc.root->GetString(key), value) << key.toStdString();
    doc.root->SetString("Added", "x\ny");
    doc.Save(true);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    QString err;
    const QJsonValue view = plistlibView(file, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    QMap<QString, QString> back;
    for (const auto& item : view.toObject().value("items").toArray())
        back[item.toArray().at(0).toString()] = item.toArray().at(1).toObject().value("v").toString();
    for (const auto& [key, value] : strings)
        EXPECT_EQ(back.value(key), value) << key.toStdString();
    EXPECT_EQ(back.value("Added"), "x\ny");

    // A NUL in a string or a key: libplist would cut the text (and merge the keys).
    for (const char* json : {R"({"t":"dict","items":[["n",{"t":"string","v":"x\u0000y"}]]})",
                             R"({"t":"dict","items":[["k\u0000a",{"t":"integer","v":"1"}],["k\u0000b",{"t":"integer","v":"2"}]]})"}) {
        const QString nul = path("nul.plist");
        makeWithPlistlib(QJsonDocument::fromJson(json).object(), nul, "binary");
        const QByteArray before = readFile(nul);
        plist bad(nul);
        EXPECT_TRUE(bad.LoadFailed()) << json;
        EXPECT_TRUE(bad.errorMessage.contains("NUL")) << bad.errorMessage.toStdString();
        bad.Save(true);
        EXPECT_EQ(readFile(nul), before);
    }
}

// Data in a binary document keeps its bytes when its Base64 text has line breaks (as other tools
// write it, 76 characters a line): libplist decodes no character references inside <data>, so a
// line break written as one would be read as Base64 digits.
TEST_F(Document, BinaryDataWithLineBreaksKeepsItsBytes)
{
    const QString file = path("data.plist");
    makeWithPlistlib(QJsonObject{{"t", "dict"}, {"items", QJsonArray()}}, file, "binary");
    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    QByteArray bytes(120, Qt::Uninitialized); // more than one Base64 line
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const QByteArray base64 = bytes.toBase64();
    doc.root->SetData("LF", QString::fromLatin1(base64.left(76) + '\n' + base64.mid(76)));
    doc.root->SetData("CRLF", QString::fromLatin1(base64.left(40) + "\r\n" + base64.mid(40)));
    doc.Save(true);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    QString err;
    const QJsonValue view = plistlibView(file, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    QMap<QString, QString> back;
    for (const auto& item : view.toObject().value("items").toArray())
        back[item.toArray().at(0).toString()] = item.toArray().at(1).toObject().value("v").toString();
    EXPECT_EQ(back.value("LF").toStdString(), base64.toStdString());
    EXPECT_EQ(back.value("CRLF").toStdString(), base64.toStdString());
}

// A save never writes a file that the next load refuses: one element more than the reader
// takes, or one level of nesting deeper, and the save fails with the file as it was.
TEST_F(Document, ASaveNeverWritesWhatTheNextLoadRefuses)
{
    const QString file = path("prefs.plist");
    {
        plist doc(file);
        doc.root->AddArray("Numbers");
        const auto numbers = doc.root->child("Numbers");
        // The key and the array count two elements.
        for (int i = 0; i < PlistInputStream::MaxElements - 2; ++i)
            numbers->AppendInteger(i);
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    const QByteArray atTheLimit = readFile(file);
    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    doc.root->child("Numbers")->AppendInteger(-1);
    doc.Save();
    EXPECT_EQ(doc.errorMessage, QStringLiteral("Could not open file for saving: more elements than a load takes (%1)")
                                    .arg(PlistInputStream::MaxElements));
    EXPECT_EQ(readFile(file), atTheLimit);

    // Nesting: containers down to MaxReadDepth - 1 levels below the root load; one more does not.
    for (const int levels : {plistDict::MaxReadDepth - 1, plistDict::MaxReadDepth, 5000}) {
        SCOPED_TRACE(levels);
        const QString deep = path("deep.plist");
        QFile::remove(deep);
        plist chain(deep);
        std::shared_ptr<plistDict> node = chain.root;
        for (int i = 0; i < levels; ++i)
            node = node->child("n");
        node->SetString("leaf", "x");
        chain.Save();
        if (levels < plistDict::MaxReadDepth) {
            ASSERT_FALSE(chain.error) << chain.errorMessage.toStdString();
            plist back(deep);
            EXPECT_FALSE(back.error) << back.errorMessage.toStdString();
        } else {
            EXPECT_EQ(chain.errorMessage, "Could not open file for saving: nested deeper than a load takes (255 levels)");
            EXPECT_FALSE(QFileInfo::exists(deep));
        }
    }
}

TEST_F(Document, InfinitiesAndNanRoundTripWithOtherTools)
{
    const double inf = std::numeric_limits<double>::infinity();
    auto expectNonFinite = [](plistDict& node, const std::string& where) {
        EXPECT_EQ(node.GetReal("up"), std::numeric_limits<double>::infinity()) << where;
        EXPECT_EQ(node.GetReal("down"), -std::numeric_limits<double>::infinity()) << where;
        EXPECT_TRUE(std::isnan(node.GetReal("none"))) << where;
        EXPECT_EQ(node.GetReal("plain"), 0.25) << where;
    };
    // Ours, read by plistlib and by libplist (through its binary form).
    const QString ours = path("ours.plist");
    {
        plist doc(ours);
        doc.root->SetReal("up", inf);
        doc.root->SetReal("down", -inf);
        doc.root->SetReal("none", std::nan(""));
        doc.root->SetReal("plain", 0.25);
        expectNonFinite(*doc.root, "in memory");
        doc.Save();
    }
    QString err;
    const QJsonValue view = plistlibView(ours, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    EXPECT_EQ(QJsonDocument(view.toObject()).toJson(QJsonDocument::Compact),
              R"({"items":[["up",{"t":"real","v":"inf"}],["down",{"t":"real","v":"-inf"}],)"
              R"(["none",{"t":"real","v":"nan"}],["plain",{"t":"real","v":"0.25"}]],"t":"dict"})");
    const QString viaLibplist = path("libplist.bplist");
    ASSERT_FALSE(run("plistutil", {"-i", ours, "-o", viaLibplist, "-f", "bin"}, &err).isNull()) << err.toStdString();
    {
        plist doc(viaLibplist);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        expectNonFinite(*doc.root, "binary from plistutil");
    }
    // plistlib's own text forms ("inf", "-inf", "nan"), and libplist's ("+infinity").
    const QString theirs = path("theirs.plist");
    makeWithPlistlib(QJsonDocument::fromJson(R"({"t":"dict","items":[["up",{"t":"real","v":"inf"}],
        ["down",{"t":"real","v":"-inf"}],["none",{"t":"real","v":"nan"}],["plain",{"t":"real","v":"0.25"}]]})").object(),
                     theirs, "xml");
    {
        plist doc(theirs);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        expectNonFinite(*doc.root, "plistlib's text");
    }
    const QString fromBinary = path("plistutil.plist");
    ASSERT_FALSE(run("plistutil", {"-i", viaLibplist, "-o", fromBinary, "-f", "xml"}, &err).isNull()) << err.toStdString();
    ASSERT_TRUE(readFile(fromBinary).contains("+infinity"));
    plist doc(fromBinary);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    expectNonFinite(*doc.root, "plistutil's text");
}

// Keys that come again: the last entry under each wins, as plistlib reads it, whatever types
// the entries have, and nothing of an earlier entry stays behind, in a dictionary of a few keys
// and in one of 25,000 keys that all come twice (their time is measured in the benchmark,
// lumbrel-store-bench, beside plistlib).
TEST_F(Document, RepeatedKeysReadAsTheLastEntry)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const QByteArray tail = "</dict>\n</plist>\n";
    const QString file = path("repeated.plist");
    writeFile(file, head
                  + "\t<key>a</key>\n\t<string>first</string>\n"
                    "\t<key>b</key>\n\t<dict>\n\t\t<key>old</key>\n\t\t<true/>\n\t</dict>\n"
                    "\t<key>c</key>\n\t<array>\n\t\t<integer>1</integer>\n\t</array>\n"
                    "\t<key>d</key>\n\t<dict>\n\t\t<key>old</key>\n\t\t<true/>\n\t</dict>\n"
                    "\t<key>a</key>\n\t<dict>\n\t\t<key>new</key>\n\t\t<string>a</string>\n\t</dict>\n"
                    "\t<key>b</key>\n\t<integer>2</integer>\n"
                    "\t<key>c</key>\n\t<array>\n\t\t<integer>3</integer>\n\t</array>\n"
                    "\t<key>d</key>\n\t<string>was a dictionary</string>\n"
                    "\t<key>d</key>\n\t<array/>\n"
                  + tail);
    QString err;
    const QJsonValue expected = plistlibView(file, &err);
    ASSERT_TRUE(expected.isObject()) << err.toStdString();
    {
        plist doc(file);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        EXPECT_EQ(normalized(typed(*doc.root)), normalized(expected));
        QStringList children = doc.root->ChildrenNames().mid(1);
        children.sort();
        EXPECT_EQ(children, (QStringList{"a", "c", "d"})) << "one child per container key";
        EXPECT_FALSE(doc.root->values.contains("a"));
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(expected)) << err.toStdString();

    const int keys = 25000;
    QByteArray text = head;
    for (int i = 0; i < keys; ++i)
        text += "\t<key>k" + QByteArray::number(i) + "</key>\n\t<dict/>\n";
    for (int i = 0; i < keys; ++i)
        text += "\t<key>k" + QByteArray::number(i) + "</key>\n\t<string>x" + QByteArray::number(i) + "</string>\n";
    writeFile(file, text + tail);
    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_EQ(doc.root->count(), keys);
    EXPECT_EQ(doc.root->ChildrenNames().size(), 1) << "no dictionary of the first entries is left";
    int strings = 0;
    for (int i = 0; i < keys; ++i)
        strings += doc.root->GetString(QStringLiteral("k%1").arg(i)) == QStringLiteral("x%1").arg(i);
    EXPECT_EQ(strings, keys);
}

TEST_F(Document, BinaryFileLoadsAndStaysBinary)
{
    const QString file = path("prefs.plist");
    makeWithPlistlib(sampleTree(), file, "binary");
    // A working copy left by an earlier run is replaced.
    writeFile(plist::WorkingCopyOf(file), "stale");
    const QByteArray original = readFile(file);
    ASSERT_TRUE(original.startsWith("bplist"));

    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_TRUE(doc.isBinary);
    EXPECT_EQ(doc.org, file);
    EXPECT_EQ(normalized(typed(*doc.root)), normalized(sampleTree()));
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(leftovers("prefs.plist"), QStringList()) << "the working copy goes once read";

    doc.root->child("Accounts")->index(0)->SetString("Email", "nieuw@example.nl");
    doc.Save();
    EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_TRUE(readFile(file).startsWith("bplist"));
    EXPECT_EQ(leftovers("prefs.plist"), QStringList());
    QString err;
    const QJsonValue view = plistlibView(file, &err);
    ASSERT_TRUE(view.isObject()) << err.toStdString();
    EXPECT_EQ(normalized(view), normalized(typed(*doc.root)));
    EXPECT_TRUE(QJsonDocument(view.toObject()).toJson().contains("nieuw@example.nl"));

    doc.Save(true);
    EXPECT_EQ(leftovers("prefs.plist"), QStringList());
    EXPECT_TRUE(readFile(file).startsWith("bplist"));
}

TEST_F(Document, BrokenFilesAreNeverTouched)
{
    const QString good = path("good.bplist");
    makeWithPlistlib(sampleTree(), good, "binary");
    const QByteArray binary = readFile(good);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* messageStart;
    } cases[] = {
        {"truncated binary", binary.left(binary.size() / 2), "Could not convert "},
        {"binary mark only", "bplist00", "Could not convert "},
        {"binary garbage", "bplist00\xff\xfe garbage", "Could not convert "},
        {"not a plist", "just some text\n", "Not a plist file"},
    };
    for (const auto& c : cases) {
        const QString file = path("broken.plist");
        writeFile(file, c.bytes);
        plist doc(file);
        EXPECT_TRUE(doc.error) << c.name;
        EXPECT_TRUE(doc.errorMessage.startsWith(c.messageStart)) << c.name << ": " << doc.errorMessage.toStdString();
        EXPECT_TRUE(doc.LoadFailed()) << c.name;
        doc.root->SetString("x", "y"); // a bare root: no document, nothing recorded
        doc.Save(true);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving") << c.name;
        EXPECT_EQ(readFile(file), c.bytes) << c.name;
        EXPECT_EQ(leftovers("broken.plist"), QStringList{"good.bplist"}) << c.name;
    }
}

TEST_F(Document, AConversionThatFailsOnSaveKeepsTheEditsAsText)
{
    const QString file = path("prefs.plist");
    struct Case {
        const char* name;
        QByteArray script; // empty: no converter at all
        int timeoutMs;
    } cases[] = {
        {"missing converter", "", 30000},
        {"converter fails", "echo broken >&2; exit 3", 30000},
        {"converter claims success but does nothing", "exit 0", 30000},
        {"converter hangs", "exec sleep 30", 300},
        {"converter dies", "kill -9 $$", 30000},
    };
    for (const auto& c : cases) {
        makeWithPlistlib(sampleTree(), file, "binary");
        plist doc(file);
        ASSERT_FALSE(doc.error) << c.name << doc.errorMessage.toStdString();
        rb::outside().converterPath = c.script.isEmpty() ? path("no-such-converter") : fakeConverter("fake.sh", c.script);
        rb::outside().converterTimeoutMs = c.timeoutMs;
        doc.root->SetString("Edited", "kept");
        doc.Save();
        rb::outside().converterPath.clear();
        rb::outside().converterTimeoutMs = 0;
        EXPECT_TRUE(doc.error) << c.name;
        EXPECT_TRUE(doc.errorMessage.startsWith("Could not convert ")) << c.name << doc.errorMessage.toStdString();
        const QByteArray now = readFile(file);
        EXPECT_TRUE(now.startsWith("<?xml")) << c.name;
        EXPECT_TRUE(now.endsWith("</dict>\n</plist>\n")) << c.name;
        plist back(file);
        EXPECT_FALSE(back.error) << c.name;
        EXPECT_EQ(typed(*back.root), typed(*doc.root)) << c.name;
        QString err;
        EXPECT_EQ(normalized(plistlibView(file, &err)), normalized(typed(*doc.root))) << c.name << err.toStdString();
        QStringList rest = leftovers("prefs.plist");
        rest.removeAll("fake.sh");
        EXPECT_EQ(rest, QStringList()) << c.name;
    }
}

TEST_F(Document, ASaveThatCannotWriteLeavesTheOriginal)
{
    {   // The target became a folder: nothing can be put in its place.
        const QString file = path("later.plist");
        plist doc(file);
        QDir().mkpath(file + "/inside");
        doc.root->SetString("a", "b");
        doc.Save();
        EXPECT_TRUE(doc.error);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
        EXPECT_TRUE(QFileInfo(file + "/inside").isDir());
    }
    {   // A folder where the file should be is not read, and not saved over.
        const QString folder = path("folder.plist");
        QDir().mkpath(folder + "/inside");
        plist doc(folder);
        EXPECT_TRUE(doc.error);
        doc.Save();
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
        EXPECT_TRUE(QFileInfo(folder + "/inside").isDir());
    }
    {   // A file in a folder that does not exist.
        plist doc(path("nowhere/prefs.plist"));
        doc.root->SetString("a", "b");
        doc.Save();
        EXPECT_TRUE(doc.error);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
    }
    {   // A binary document whose working copy cannot be written: the binary stays as it was.
        const QString file = path("bin.plist");
        makeWithPlistlib(sampleTree(), file, "binary");
        const QByteArray original = readFile(file);
        plist doc(file);
        ASSERT_FALSE(doc.error);
        QDir().mkpath(plist::WorkingCopyOf(file) + "/blocked"); // a folder where the working copy goes
        doc.root->SetString("a", "b");
        doc.Save();
        EXPECT_TRUE(doc.error);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
        EXPECT_EQ(readFile(file), original);
    }
}

// Whatever lies at the path, loading ends soon, within bounded memory, in a failed load with
// its message, and a save then writes nothing: the file (or whatever it is) stays as it was.
TEST_F(Document, HostileFilesFailToLoadAndAreNeverWritten)
{
    const QString fifo = path("fifo.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = path("zero.plist");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString sparse = path("sparse.plist");
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bplist00");
        ASSERT_TRUE(f.resize(qint64(3) << 30)); // 3 GB, nearly all of it a hole
    }
    const QString folder = path("folder.plist");
    QDir().mkpath(folder);
    // Just within the size limit, as small as elements come, all on one line.
    QByteArray manyOnOneLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><array>";
    const QByteArray end = "</array></dict></plist>";
    manyOnOneLine += QByteArray("<dict/>").repeated((plist::MaxFileSize - manyOnOneLine.size() - end.size()) / 7) + end;
    // Just within the size limit, lines of one letter before the root: each would be kept.
    const QByteArray root = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n";
    const QByteArray manyLinesFirst = QByteArray("a\n").repeated((plist::MaxFileSize - root.size()) / 2) + root;
    // Just within the size limit, a CDATA section of "&", each of which becomes "&amp;".
    QByteArray ampersands = QByteArray(root).replace("<dict>\n", "<dict>\n<key>a</key><string><![CDATA[");
    ampersands.replace("</dict>", "]]></string></dict>");
    ampersands.insert(ampersands.indexOf("]]>"), QByteArray("&").repeated(plist::MaxFileSize - ampersands.size()));

    struct Case {
        const char* name;
        QString file;
        QByteArray bytes; // written to the file unless empty
        const char* message;
    } cases[] = {
        {"shared references, 3 levels of 90", path("bomb-small.plist"), referenceBomb(3, 90), "more nodes than the limit"},
        {"shared references, 5 levels of 40", path("bomb-large.plist"), referenceBomb(5, 40), "more nodes than the limit"},
        {"100,000 nested arrays, binary", path("deep.bplist"), deepBinary(100000), "nested deeper than the limit"},
        {"100,000 nested arrays, XML", path("deep.plist"), deepXml(100000), "nested deeper than the limit"},
        {"a pipe", fifo, {}, "is not a regular file"},
        {"a link to /dev/zero", zero, {}, "is not a regular file"},
        {"a sparse 3 GB file", sparse, {}, "is larger than 16 MiB"},
        {"a folder", folder, {}, "is not a regular file"},
        {"16 MiB of empty dictionaries on one line", path("many.plist"), manyOnOneLine, "more elements than the limit"},
        {"16 MiB of short lines before the root", path("lines.plist"), manyLinesFirst, "more lines before the root than the limit"},
        {"16 MiB of \"&\" in a CDATA section", path("cdata.plist"), ampersands,
         "longer than the limit once its CDATA sections are escaped"},
    };
    for (const auto& c : cases) {
        if (!c.bytes.isEmpty())
            writeFile(c.file, c.bytes);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(c.file).constData(), &before), 0) << c.name;
        QElapsedTimer timer;
        timer.start();
        plist doc(c.file);
        EXPECT_LT(timer.elapsed(), 10000) << c.name;
        EXPECT_TRUE(doc.LoadFailed()) << c.name;
        EXPECT_TRUE(doc.errorMessage.contains(c.message)) << c.name << ": " << doc.errorMessage.toStdString();
        EXPECT_EQ(doc.root->count(), 0) << c.name;
        doc.Save(true);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving") << c.name;
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(c.file).constData(), &after), 0) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
        if (!c.bytes.isEmpty()) {
            EXPECT_EQ(readFile(c.file), c.bytes) << c.name;
        }
    }
    QStringList expected{"bomb-large.plist", "bomb-small.plist", "cdata.plist", "deep.bplist", "deep.plist",  "fifo.plist",
                         "folder.plist",     "lines.plist",      "many.plist",   "sparse.plist", "zero.plist"};
    QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll("tree.json");
    EXPECT_EQ(names, expected) << "no working copies or copies of anything left";
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss / 1024, 300) << "MB at the most, the test program's own included";
}

// A save never writes a file that the next load would refuse as too large: a value read from a
// file within the limit may grow past it when written ("<" becomes "&lt;"), and the save then
// fails with its message and leaves the file, text or binary, as it was.
TEST_F(Document, ASaveThatWouldPassTheSizeLimitLeavesTheFile)
{
    const QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>Brackets</key>\n\t<array>\n"
                          + ("\t\t<string>" + QByteArray("&lt;").repeated(512) + "</string>\n").repeated(plist::MaxFileSize / 8 / 512)
                          + "\t</array>\n</dict>\n</plist>\n";
    for (const char* format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        const QString file = path("prefs.plist");
        writeFile(file, text);
        if (QByteArray(format) == "binary") {
            QString err;
            ASSERT_FALSE(run("plistutil", {"-i", file, "-o", file, "-f", "bin"}, &err).isNull()) << err.toStdString();
        }
        const QByteArray before = readFile(file);
        plist doc(file);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        doc.root->SetString("More", QString(plist::MaxFileSize / 8, u'<'));
        doc.Save(true);
        EXPECT_TRUE(doc.error);
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving: the text would be larger than 16 MiB");
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(leftovers("prefs.plist"), QStringList());
    }
}

// A file just within the reader's limits loads, every value in place, in the binary form too,
// and saves back in its form: the converter's limits leave room for everything the reader takes.
TEST_F(Document, AFileJustWithinTheLimitsLoadsAndSavesBackBinary)
{
    const QString file = path("large.plist");
    // A dictionary, a key and a string each, with the key "Accounts" and its array: the limit exactly.
    const int accounts = (PlistInputStream::MaxElements - 2) / 3;
    {
        plist doc(file);
        doc.root->AddArray("Accounts");
        const auto array = doc.root->child("Accounts");
        for (int i = 0; i < accounts; ++i) {
            array->AppendDict();
            array->index(i)->SetString("Email", QStringLiteral("user%1@example.nl").arg(i));
        }
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    {
        // Read back and walked whole (how the time grows with the size is measured in the
        // benchmark, lumbrel-store-bench, beside plistlib).
        plist doc(file);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        const auto array = doc.root->child("Accounts");
        ASSERT_EQ(array->count(), accounts);
        int found = 0;
        for (int i = 0; i < accounts; ++i)
            found += array->index(i)->GetString("Email") == QStringLiteral("user%1@example.nl").arg(i);
        EXPECT_EQ(found, accounts);
    }
    QString err;
    ASSERT_FALSE(run("plistutil", {"-i", file, "-o", file, "-f", "bin"}, &err).isNull()) << err.toStdString();
    ASSERT_TRUE(readFile(file).startsWith("bplist"));
    plist doc(file);
    ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    ASSERT_EQ(doc.root->child("Accounts")->count(), accounts);
    doc.root->child("Accounts")->index(accounts - 1)->SetString("Email", "last@example.nl");
    doc.Save(true);
    EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_TRUE(readFile(file).startsWith("bplist"));
    EXPECT_EQ(plist(file).root->child("Accounts")->index(accounts - 1)->GetString("Email"), "last@example.nl");
}

// Saves follow links to the file they finally name: a link into another file system saves a
// binary file there (its working copy made beside it), a dangling link gets its file, and a
// file without write permission for its owner is not replaced.
TEST_F(Document, SavesFollowLinksAndLeaveReadOnlyFilesAlone)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/lumbrel-test-XXXXXX"));
    struct stat here {}, there {};
    ::stat(QFile::encodeName(dir.path()).constData(), &here);
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system (tmpfs at /dev/shm) here";

    // A binary file on the other file system, reached through a link.
    const QString target = other.filePath("prefs.plist");
    makeWithPlistlib(sampleTree(), target, "binary");
    const QString link = path("prefs.plist");
    ASSERT_TRUE(QFile::link(target, link));
    {
        plist doc(link);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        ASSERT_TRUE(doc.isBinary);
        doc.root->SetString("Edited", "yes");
        doc.Save(true);
        EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(readFile(target).startsWith("bplist"));
    EXPECT_EQ(plist(link).root->GetString("Edited"), "yes");
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"prefs.plist"});
    EXPECT_EQ(leftovers("prefs.plist"), QStringList());

    // A dangling link, relative, through a second link: the file it names is made.
    QDir().mkpath(path("real"));
    ASSERT_TRUE(QFile::link("real/new.plist", path("middle.plist")));
    ASSERT_EQ(::symlink("middle.plist", QFile::encodeName(path("dangling.plist")).constData()), 0);
    {
        plist doc(path("dangling.plist"));
        EXPECT_TRUE(doc.errorMessage.endsWith(" does not exist"));
        doc.root->SetString("Made", "yes");
        doc.error = false;
        doc.Save();
        EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }
    EXPECT_TRUE(QFileInfo(path("dangling.plist")).isSymLink());
    EXPECT_TRUE(QFileInfo(path("middle.plist")).isSymLink());
    EXPECT_EQ(plist(path("real/new.plist")).root->GetString("Made"), "yes");

    // Read-only files, text and binary: the save fails and the file stays, mode and all.
    for (const char* format : {"xml", "binary"}) {
        const QString file = path(QStringLiteral("readonly-%1.plist").arg(format));
        makeWithPlistlib(sampleTree(), file, format);
        ::chmod(QFile::encodeName(file).constData(), 0444);
        const QByteArray bytes = readFile(file);
        plist doc(file);
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
        doc.root->SetString("Edited", "yes");
        doc.Save(true);
        EXPECT_TRUE(doc.error) << format;
        EXPECT_EQ(doc.errorMessage, "Could not open file for saving") << format;
        EXPECT_EQ(readFile(file), bytes) << format;
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0444u) << format;
    }
    EXPECT_EQ(leftovers("prefs.plist").filter("temp"), QStringList());
}

TEST_F(Document, ALinkStaysALinkAndAPlantedWorkingCopyLinkIsNotFollowed)
{
    QDir().mkpath(path("real"));
    const QString target = path("real/prefs.plist");
    const QString link = path("prefs.plist");
    makeWithPlistlib(sampleTree(), target, "xml");
    ASSERT_TRUE(QFile::link(target, link));
    {
        plist doc(link);
        doc.root->SetString("Edited", "yes");
        doc.Save();
        EXPECT_FALSE(doc.error);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(readFile(target).contains("<string>yes</string>"));

    // A binary file whose working-copy name is a link to another file: that file is not written.
    const QString binary = path("bin.plist");
    makeWithPlistlib(sampleTree(), binary, "binary");
    const QString victim = path("victim.txt");
    writeFile(victim, "keep me");
    plist doc(binary);
    ASSERT_FALSE(doc.error);
    ASSERT_TRUE(QFile::link(victim, plist::WorkingCopyOf(binary)));
    doc.root->SetString("Edited", "yes");
    doc.Save(true);
    EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(readFile(binary).startsWith("bplist"));
}

TEST_F(Document, AReadOnlyFolderLeavesTheFileAsItWas)
{
    const QString sub = path("ro");
    QDir().mkpath(sub);
    const QString file = sub + "/prefs.plist";
    makeWithPlistlib(sampleTree(), file, "xml");
    const QByteArray original = readFile(file);
    const QString binaryFile = sub + "/prefs.bplist";
    makeWithPlistlib(sampleTree(), binaryFile, "binary");
    const QByteArray binary = readFile(binaryFile);
    plist doc(file);
    plist bin(binaryFile);
    ASSERT_FALSE(bin.error) << bin.errorMessage.toStdString();
    ReadOnlyFolder readOnly(sub);
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "no way to make a folder read-only here";
    doc.root->SetString("a", "b");
    doc.Save();
    bin.root->SetString("a", "b");
    bin.Save(true);
    // A binary file that is read in a read-only folder: its working copy cannot be made.
    plist again(binaryFile);
    readOnly.release();
    EXPECT_EQ(doc.errorMessage, "Could not open file for saving");
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(bin.errorMessage, "Could not open file for saving");
    EXPECT_EQ(readFile(binaryFile), binary);
    EXPECT_TRUE(again.error);
    // That says nothing about the file: it could not be read now, and is not unreadable.
    EXPECT_TRUE(again.LoadFailedForNow()) << again.errorMessage.toStdString();
    EXPECT_FALSE(again.LoadFailed());
    again.root->SetString("a", "b");
    again.Save();
    EXPECT_EQ(readFile(binaryFile), binary);
    EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), (QStringList{"prefs.bplist", "prefs.plist"}));
}

// Run as a separate process by KilledInTheMiddleOfASave: saves two large versions of a file
// by turns until it is killed.
TEST(PlistDocumentWorker, SavesUntilKilled)
{
    const QString file = qEnvironmentVariable("LUMBREL_SAVE_WORKER_FILE");
    if (file.isEmpty())
        GTEST_SKIP() << "only runs as the worker of another test";
    // One document, so that nearly all the time goes into writing the file.
    plist doc(file);
    const QString payloads[2] = {QString(1 << 21, QChar('A')), QString(1 << 21, QChar('B'))};
    for (int round = 0;; ++round) {
        doc.root->SetString("Payload", payloads[round % 2]);
        doc.root->SetInteger("Round", round);
        doc.Save();
    }
}

// The worker is run under strace, which kills it at an exact point of a save: before the
// n-th rename (the new file is written in full but not yet in place) or at the n-th fsync (the
// new file is written but not yet on disk, or just renamed). Each save of the worker does one
// rename and two fsyncs (the new file, then its folder); save r (from 0) writes Round = r.
TEST_F(Document, KilledInTheMiddleOfASave)
{
    if (run("strace", {"-qq", "-o", "/dev/null", "true"}).isNull())
        GTEST_SKIP() << "needs strace with permission to trace";
    const QString file = path("prefs.plist");
    struct Case {
        const char* calls;
        int when;
        int expectedRound; // the version that must be in place afterwards
    } cases[] = {
        {"rename,renameat,renameat2", 1, -1},
        {"rename,renameat,renameat2", 3, 1},
        {"fsync,fdatasync", 1, -1},
        {"fsync,fdatasync", 2, 0},
        {"fsync,fdatasync", 5, 1},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.calls) + " #" + std::to_string(c.when);
        {
            plist doc(file);
            doc.root->SetString("Payload", QString(1 << 21, QChar('B')));
            doc.root->SetInteger("Round", -1);
            doc.Save();
        }
        QProcess worker;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("LUMBREL_SAVE_WORKER_FILE", file);
        worker.setProcessEnvironment(env);
        worker.start("strace", {"-f", "-qq", "-o", "/dev/null", QString("-e") + "trace=" + c.calls,
                                QString("-e") + "inject=" + c.calls + ":signal=KILL:when=" + QString::number(c.when),
                                QCoreApplication::applicationFilePath(), "--gtest_filter=PlistDocumentWorker.SavesUntilKilled"});
        ASSERT_TRUE(worker.waitForStarted(10000)) << name;
        ASSERT_TRUE(worker.waitForFinished(30000)) << name;
        EXPECT_NE(worker.exitCode(), 0) << name;

        plist doc(file);
        ASSERT_FALSE(doc.error) << name << doc.errorMessage.toStdString();
        const QString payload = doc.root->GetString("Payload");
        EXPECT_EQ(doc.root->GetInteger("Round"), c.expectedRound) << name;
        EXPECT_EQ(payload, QString(1 << 21, QChar(c.expectedRound % 2 == 0 ? 'A' : 'B'))) << name;
        EXPECT_TRUE(readFile(file).endsWith("</dict>\n</plist>\n")) << name;
        for (const QString& left : QDir(dir.path()).entryList({".prefs.plist.*"}, QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(left));
    }
}

} // namespace

// A link relative to a folder reached through a linked folder: ".." in its target goes up from
// where the link really lies, as the system resolves it, never from the name of the path.
TEST_F(Document, ALinkWithDotDotBehindALinkedFolderSavesWhereItPoints)
{
    // real/config/lumbrel/prefs.plist -> ../../store/prefs.plist, reached as home/.config/lumbrel
    QDir().mkpath(path("real/config/lumbrel"));
    QDir().mkpath(path("real/store"));
    QDir().mkpath(path("home/store")); // where the name of the path would lead
    ASSERT_TRUE(QFile::link(path("real/config"), path("home/.config")));
    ASSERT_EQ(::symlink("../../store/prefs.plist", QFile::encodeName(path("real/config/lumbrel/prefs.plist")).constData()), 0);
    const QString file = path("home/.config/lumbrel/prefs.plist");
    for (const char* format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        makeWithPlistlib(sampleTree(), path("real/store/prefs.plist"), format);
        {
            plist doc(file);
            ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
            doc.root->SetString("Edited", format);
            doc.Save(true);
            EXPECT_FALSE(doc.error) << doc.errorMessage.toStdString();
        }
        EXPECT_EQ(readFile(path("real/store/prefs.plist")).startsWith("bplist"), QByteArray(format) == "binary");
        EXPECT_EQ(plist(path("real/store/prefs.plist")).root->GetString("Edited"), format);
        EXPECT_EQ(QDir(path("home/store")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(path("real/store")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"prefs.plist"});
    }
}
