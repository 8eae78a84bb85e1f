// Fuzz target for binary property lists on their way into the program: any bytes, taken as a
// binary property list, go through the converter's measure and conversion to XML (libplist),
// then through the program's reader as a document reads them, then through the writer; what the
// writer wrote must read back to the same tree, every text exactly.
#include "PlistConvert.h"
#include "prefstore/PlistStreams.h"
#include "prefstore/plistDict.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Texts are compared exactly: the converter writes the line breaks and tabs of a string as
// character references, and so does the writer of a binary document, so nothing is joined or
// dropped on the way.
QString canonical(const QString& text)
{
    return text;
}

// The tree as one text: every key with its type and value, containers in order.
void describe(const plistDict& node, QString& out, int depth)
{
    if (depth > plistDict::MaxReadDepth + 2)
        __builtin_trap(); // the reader must never build a tree deeper than its limit
    out += node.isArray ? QStringLiteral("[") : QStringLiteral("{");
    for (const QString& key : node.types.keys()) {
        const QString type = node.types.value(key);
        out += canonical(key) + u'=' + type + u':';
        if (type == QLatin1String("dict") || type == QLatin1String("array")) {
            for (qsizetype i = 1; i < node.ChildrenNames().size(); ++i)
                if (node.ChildrenNames().at(i) == key && node.Children()[size_t(i)])
                    describe(*node.Children()[size_t(i)], out, depth + 1);
        } else {
            out += canonical(node.values.value(key));
        }
        out += u';';
    }
    out += node.isArray ? QStringLiteral("]") : QStringLiteral("}");
}

// Reads text as the document does; null when it is not read to its end.
std::shared_ptr<plistDict> readDocumentText(const QByteArray& text, bool* broken)
{
    PlistInputStream stream(text);
    QStringList headers;
    bool emptyRoot = false;
    *broken = false;
    if (!stream.decodeError().isEmpty() || !readToRoot(stream, &headers, &emptyRoot))
        return nullptr;
    auto root = std::make_shared<plistDict>();
    root->Load(&stream, QStringLiteral("root"), false, nullptr, nullptr, !emptyRoot);
    if (!stream.failure.isEmpty() || !stream.onlyEndLeft()) {
        // Limits may refuse what libplist wrote; anything else is the reader's fault.
        *broken = !stream.failure.contains(QStringLiteral("limit"));
        return nullptr;
    }
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    plistlimits::measure(bytes); // the measure alone, on whatever came
    // The converter's look at the dates, on whatever came: every object of the table, reached
    // or not, and the dates in document order.
    std::vector<std::size_t> places;
    plistlimits::binaryDateObjects(bytes, &places);
    std::vector<double> dates;
    plistlimits::binaryDates(bytes, &dates);
    if (bytes.compare(0, 6, "bplist") != 0)
        bytes.insert(0, "bplist00");

    std::string xml, why;
    if (!plistconvert::convert(bytes, false, &xml, &why))
        return 0;
    bool broken = false;
    const auto root = readDocumentText(QByteArray::fromStdString(xml), &broken);
    if (broken)
        __builtin_trap(); // the converter's XML did not read to its end
    if (!root)
        return 0;

    // What the writer writes, as for a binary document, reads back to the same tree.
    PlistOutputStream out;
    out.lineBreaksAsReferences = true;
    for (const QString& line : {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QStringLiteral("<plist version=\"1.0\">"),
                                QStringLiteral("<dict>")})
        out.WriteLine(line);
    root->Write(out, 1);
    out.WriteLine(QStringLiteral("</dict>"));
    out.WriteLine(QStringLiteral("</plist>"));
    const auto again = readDocumentText(out.data(), &broken);
    if (!again)
        __builtin_trap(); // the writer wrote what the reader refuses
    QString first, second;
    describe(*root, first, 0);
    describe(*again, second, 0);
    if (first != second)
        __builtin_trap();
    return 0;
}
