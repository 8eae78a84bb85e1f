// Fuzz target for the property-list reader: any bytes, read as a document's text would be
// (header lines up to the root's "<dict>", then the root's content), then every value read
// back through the typed getters and the tree written out again.
//
// Reading must take time in proportion to the text's length, whatever the text holds: an input
// of at least 1 KiB whose reading takes far longer per byte than the median of the inputs
// read so far (and more than a fifth of a second, twice over) is a finding. The median starts
// from a few ordinary texts read at the first call.
#include "prefstore/PlistStreams.h"
#include "prefstore/plistDict.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Reads the bytes as a document does; the tree.
std::shared_ptr<plistDict> readAsDocument(const QByteArray& bytes)
{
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
    return root;
}

double secondsToRead(const QByteArray& bytes)
{
    const auto start = std::chrono::steady_clock::now();
    readAsDocument(bytes);
    plistDict::CodeToBrackets(QString::fromUtf8(bytes));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr qsizetype kTimedFrom = 1024;   // shorter inputs are mostly fixed costs
constexpr double kFactor = 10;           // "far longer per byte" than the median
constexpr double kAtLeastSeconds = 0.2;  // and long enough not to be a hiccup

// Seconds per byte of the inputs timed so far (a window of the latest ones).
std::vector<double>& perByteTimes()
{
    static std::vector<double> times = [] {
        std::vector<double> t;
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        const QByteArray bodies[] = {
            "\t<key>Email</key>\n\t<string>jan@example.nl &amp; &lt;co&gt;</string>\n",
            "\t<key>Port</key>\n\t<integer>995</integer>\n\t<key>SSL</key>\n\t<true/>\n",
            "\t<!-- a comment -->\n\t<key>Note</key>\n\t<string><![CDATA[a <b> & c]]></string>\n",
            "\t<key>List</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>a</key>\n\t\t\t<real>1.5</real>\n\t\t</dict>\n\t</array>\n",
            "\t<key>Blob</key>\n\t<data>\n\tAAFiaW5hcnn/AAFiaW5hcnn/\n\t</data>\n",
        };
        for (const QByteArray& b : bodies)
            for (int round = 0; round < 2; ++round)
                t.push_back(secondsToRead(head + b.repeated(200) + "</dict>\n</plist>\n") / double((head.size() + b.size() * 200)));
        return t;
    }();
    return times;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void checkTime(const QByteArray& bytes, double seconds)
{
    if (bytes.size() < kTimedFrom)
        return;
    auto& times = perByteTimes();
    const double perByte = seconds / double(bytes.size());
    const double typical = median(times);
    if (seconds > kAtLeastSeconds && perByte > kFactor * typical) {
        // Once more, so that a pause of the machine is not taken for a finding.
        const double again = secondsToRead(bytes);
        if (again > kAtLeastSeconds && again / double(bytes.size()) > kFactor * typical) {
            std::fprintf(stderr, "reading %lld bytes took %.3f s, %.0f times the median per byte\n",
                         static_cast<long long>(bytes.size()), again, again / double(bytes.size()) / typical);
            __builtin_trap();
        }
    }
    if (times.size() >= 2001)
        times.erase(times.begin(), times.begin() + 1000);
    times.push_back(perByte);
}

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
    perByteTimes(); // the ordinary texts are timed before anything else
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<plistDict> root = readAsDocument(bytes);
    plistDict::CodeToBrackets(QString::fromUtf8(bytes));
    checkTime(bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    PlistOutputStream out;
    root->Write(out, 1);
    // What the writer wrote must read again without trouble.
    PlistInputStream again(out.data() + "</dict>\n");
    plistDict back;
    back.Load(&again, QStringLiteral("root"), false, nullptr, nullptr, true);
    exercise(*root, 0);

    double number = 0;
    plistDict::ParseNumber(QString::fromUtf8(bytes.left(64)), &number);
    return 0;
}
