// Fuzz target for the property-list reader: any bytes, read as a document's text would be
// (header lines up to the root's "<dict>", then the root's content), then every value read
// back through the typed getters and the tree written out again.
#include "prefstore/PlistStreams.h"
#include "prefstore/plistDict.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void exercise(plistDict& node, int depth)
{
    if (depth > plistDict::MaxReadDepth + 2)
        __builtin_trap(); // the reader must never build a tree deeper than its limit
    const QStringList keys = node.types.keys();
    for (const QString& key : keys) {
        node.GetType(key);
        node.GetInteger(key);
        node.GetDouble(key);
        node.GetBoolean(key);
        node.GetString(key);
    }
    for (node.MoveFirst(); !node.eof; node.MoveNext())
        node.CurrentKey();
    for (const auto& c : node.Children())
        if (c)
            exercise(*c, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PlistInputStream stream(bytes);
    QStringList headers;
    bool emptyRoot = false;
    const bool found = readToRoot(stream, &headers, &emptyRoot);
    // Without a root line, read the whole input as content anyway: more of the reader is reached.
    PlistInputStream body(bytes);
    auto root = std::make_shared<plistDict>();
    if (found)
        root->Load(&stream, QStringLiteral("root"), false, nullptr, nullptr, !emptyRoot);
    else
        root->Load(&body, QStringLiteral("root"), false, nullptr, nullptr, true);

    PlistOutputStream out;
    root->Write(out, 1);
    // What the writer wrote must read again without trouble.
    PlistInputStream again(out.data() + "</dict>\n");
    plistDict back;
    back.Load(&again, QStringLiteral("root"), false, nullptr, nullptr, true);
    exercise(*root, 0);

    plistDict::CodeToBrackets(QString::fromUtf8(bytes));
    double number = 0;
    plistDict::ParseNumber(QString::fromUtf8(bytes.left(64)), &number);
    return 0;
}
