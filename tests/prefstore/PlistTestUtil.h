#pragma once
// Helpers of the property-list tests: a typed JSON picture of a tree (the same form that
// plist_interop.py prints for plistlib), files, and the independent tools.
#include "prefstore/PlistStreams.h"
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include <unistd.h>

namespace plisttest {

// A document on a file in a folder of the test's own (the file is there only once a test writes
// it); its root records errors in the document.
template <typename Base = ::testing::Test>
class DocumentTest : public Base {
protected:
    explicit DocumentTest(const char* fileName = "none.plist") : m_fileName(QString::fromUtf8(fileName)) {}
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        doc = std::make_unique<plist>(dir.filePath(m_fileName));
        root = doc->root.get();
    }
    // The recorded error, or the empty text when none.
    QString recorded() const { return doc->error ? doc->errorMessage : QString(); }

    QTemporaryDir dir;
    std::unique_ptr<plist> doc;
    plistDict* root = nullptr;

private:
    QString m_fileName;
};

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// The typed JSON of a node: {"t":"dict","items":[[key,node]...]}, {"t":"array","items":[...]},
// scalars {"t":type,"v":text}.
inline QJsonObject typed(const plistDict& node)
{
    QJsonArray items;
    for (const QString& key : node.types.keys()) {
        const QString type = node.types.value(key);
        QJsonObject entry;
        if (type == "dict" || type == "array") {
            for (qsizetype i = 1; i < node.ChildrenNames().size(); ++i)
                if (node.ChildrenNames().at(i) == key) {
                    entry = typed(*node.Children()[size_t(i)]);
                    break;
                }
        } else {
            entry = QJsonObject{{"t", type}};
            if (node.values.contains(key)) // a value left unfinished has none
                entry["v"] = node.values.value(key);
        }
        if (node.isArray)
            items.append(entry);
        else
            items.append(QJsonArray{key, entry});
    }
    return QJsonObject{{"t", node.isArray ? "array" : "dict"}, {"items", items}};
}

// Puts the texts of both pictures into one form: numbers by value, data by its bytes, line
// ends as LF (XML readers turn a CR in text into LF).
inline QJsonValue normalized(const QJsonValue& v)
{
    if (v.isArray()) {
        QJsonArray out;
        for (const auto& e : v.toArray())
            out.append(normalized(e));
        return out;
    }
    if (!v.isObject())
        return v;
    QJsonObject o = v.toObject();
    const QString t = o.value("t").toString();
    if (t == "dict" || t == "array") {
        o["items"] = normalized(o.value("items"));
        return o;
    }
    QString text = o.value("v").toString();
    double number = 0;
    if (t == "integer" && plistDict::ParseNumber(text, &number))
        text = QString::number(qint64(number));
    else if (t == "real" && plistDict::ParseNumber(text, &number))
        text = plistDict::RealText(number);
    else if (t == "data")
        text = QString::fromLatin1(QByteArray::fromBase64(text.toLatin1()).toBase64());
    else
        text.replace("\r\n", "\n").replace('\r', '\n');
    o["v"] = text;
    return o;
}

inline QString python() { return QStringLiteral("/usr/bin/python3"); }
inline QString interopScript() { return QStringLiteral(LUMBREL_SOURCE_DIR "/tests/prefstore/plist_interop.py"); }

// Runs a program with an argument list; its stdout, or a null array when it failed.
inline QByteArray run(const QString& program, const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return QByteArray();
    }
    QByteArray out = p.readAllStandardOutput();
    if (out.isNull())
        out = QByteArray("");
    return out;
}

// plistlib's picture of a file.
inline QJsonValue plistlibView(const QString& file, QString* err = nullptr)
{
    const QByteArray out = run(python(), {interopScript(), "dump", file}, err);
    if (out.isNull())
        return QJsonValue();
    return QJsonDocument::fromJson(out).object();
}

// Has plistlib write a typed tree to a file, as "xml" or "binary".
inline bool plistlibWrite(const QJsonObject& tree, const QString& jsonFile, const QString& out, const QString& format,
                          QString* err = nullptr)
{
    if (!writeFile(jsonFile, QJsonDocument(tree).toJson()))
        return false;
    return !run(python(), {interopScript(), "write", jsonFile, out, format}, err).isNull();
}

// Reads property-list text below the root's opening line into a fresh root.
inline std::shared_ptr<plistDict> readBody(const QByteArray& body)
{
    auto root = std::make_shared<plistDict>();
    PlistInputStream stream(body);
    root->Load(&stream, "root", false, nullptr, nullptr, true);
    return root;
}

inline QByteArray writeBody(const plistDict& root)
{
    PlistOutputStream out;
    root.Write(out, 1);
    return out.data();
}

// A folder in which nothing can be created, renamed or removed for as long as it lives. For an
// ordinary user the permission bits do it; they do not bind the superuser, for whom the folder
// is made immutable (chattr +i) instead. isReadOnly() is false when neither works here (say,
// chattr on a file system without the attribute): the test then has nothing to show.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder)
        : m_folder(folder)
    {
        if (::geteuid() != 0) {
            m_byBits = QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else {
            QProcess p;
            p.start(QStringLiteral("chattr"), {QStringLiteral("+i"), folder});
            m_immutable = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        }
        // Trust it only when a new file really cannot be made.
        QFile probe(folder + QStringLiteral("/.probe"));
        m_readOnly = (m_byBits || m_immutable) && !probe.open(QIODevice::WriteOnly);
        if (probe.isOpen()) {
            probe.close();
            probe.remove();
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_readOnly; }
    void release()
    {
        if (m_byBits)
            QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
        m_byBits = m_immutable = false;
    }

private:
    QString m_folder;
    bool m_byBits = false;
    bool m_immutable = false;
    bool m_readOnly = false;
};

// Binary property lists built by hand, object by object, for files no tool would write.
// Each object is given as its encoded bytes; references are refSize bytes wide.
inline QByteArray binaryPlist(const QList<QByteArray>& objects, quint64 top, int refSize)
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& o : objects) {
        offsets.append(quint64(out.size()));
        out += o;
    }
    const quint64 table = quint64(out.size());
    auto be = [](quint64 v, int n) {
        QByteArray b(n, 0);
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xff);
        return b;
    };
    for (quint64 o : offsets)
        out += be(o, 4);
    out += QByteArray(6, 0);
    out += char(4);
    out += char(refSize);
    out += be(quint64(objects.size()), 8) + be(top, 8) + be(table, 8);
    return out;
}

// An object's marker for a count that does not fit in its low four bits: the marker with all
// four set, then the count as a four-byte integer object.
inline QByteArray longCountMarker(char marker, quint32 n)
{
    QByteArray o;
    o += char(marker | 0x0F);
    o += char(0x12);
    o += char(n >> 24);
    o += char(n >> 16);
    o += char(n >> 8);
    o += char(n);
    return o;
}

// An array object of references.
inline QByteArray binaryArray(const QList<quint64>& refs, int refSize)
{
    QByteArray o;
    if (refs.size() < 15)
        o += char(0xA0 | refs.size());
    else
        o += longCountMarker(char(0xA0), quint32(refs.size()));
    for (quint64 r : refs)
        for (int i = refSize - 1; i >= 0; --i)
            o += char((r >> (8 * i)) & 0xff);
    return o;
}

// levels arrays, each holding fanOut references to the one below, over one string: fanOut^levels
// strings once every reference is followed; the root dictionary holds the top array as "k".
inline QByteArray referenceBomb(int levels, int fanOut, const QByteArray& leaf = "x")
{
    QList<QByteArray> objects;
    objects.append(longCountMarker(char(0x50), quint32(leaf.size())) + leaf);
    for (int k = 0; k < levels; ++k)
        objects.append(binaryArray(QList<quint64>(fanOut, quint64(k)), 4));
    // The root: a dictionary holding the top array under the key "k".
    objects.append(QByteArray("\x51k", 2));
    QByteArray root("\xD1", 1);
    for (quint64 r : {quint64(levels + 1), quint64(levels)})
        root += QByteArray::fromHex(QByteArray::number(r, 16).rightJustified(8, '0'));
    objects.append(root);
    return binaryPlist(objects, quint64(levels + 2), 4);
}

// depth arrays, each inside the one before.
inline QByteArray deepBinary(int depth)
{
    QList<QByteArray> objects;
    for (int i = 0; i + 1 < depth; ++i)
        objects.append(binaryArray({quint64(i + 1)}, 4));
    objects.append(binaryArray({}, 4));
    return binaryPlist(objects, 0, 4);
}

// The same in XML, as one dictionary key holding the arrays.
inline QByteArray deepXml(int depth)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>deep</key>\n";
    for (int i = 0; i < depth; ++i)
        out += "<array>";
    for (int i = 0; i < depth; ++i)
        out += "</array>";
    out += "\n</dict>\n</plist>\n";
    return out;
}

} // namespace plisttest
