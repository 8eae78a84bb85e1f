// lumbrel-store-bench REFERENCE-SCRIPT [--pairs N] [--sizes SMALL,LARGE]: how the property-list store's time grows with
// the number of elements, beside Python's plistlib doing the same work (the reference).
//
// Two kinds of work, each at 10,000 and 100,000 elements (or the two --sizes), in alternating pairs (the store, then
// the reference), medians printed:
//   accounts  a list of one-key dictionaries (three elements each: the dictionary, a key and a
//             string) built, saved, read back and walked;
//   repeated  a file whose root holds every key twice (first an empty dictionary, then a string:
//             four elements a key) read, the last entry under each key winning.
// Linear growth means 100,000 elements take about ten times as long as 10,000.
#include "prefstore/plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timedMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The reference's own figure for its work, in milliseconds; negative when it failed.
double referenceMs(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "reference failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    bool ok = false;
    const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? ms : -1;
}

bool storeAccounts(const QString& file, int accounts)
{
    QFile::remove(file);
    {
        plist doc(file);
        doc.root->AddArray(QStringLiteral("Accounts"));
        const auto array = doc.root->child(QStringLiteral("Accounts"));
        for (int i = 0; i < accounts; ++i) {
            array->AppendDict();
            array->index(i)->SetString(QStringLiteral("Email"), QStringLiteral("a@b.nl"));
        }
        doc.Save();
        if (doc.error)
            return false;
    }
    plist doc(file);
    const auto array = doc.root->child(QStringLiteral("Accounts"));
    if (!array)
        return false;
    int found = 0;
    for (int i = 0; i < array->count(); ++i)
        found += array->index(i)->GetString(QStringLiteral("Email")).size() == 6;
    return found == accounts;
}

void writeRepeated(const QString& file, int keys)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < keys; ++i)
        text += "\t<key>k" + QByteArray::number(i) + "</key>\n\t<dict/>\n";
    for (int i = 0; i < keys; ++i)
        text += "\t<key>k" + QByteArray::number(i) + "</key>\n\t<string>x</string>\n";
    text += "</dict>\n</plist>\n";
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

bool storeRepeated(const QString& file, int keys)
{
    plist doc(file);
    return !doc.error && doc.root->count() == keys && doc.root->ChildrenNames().size() == 1;
}

struct Figures {
    double store = 0;
    double reference = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: lumbrel-store-bench REFERENCE-SCRIPT [--pairs N] [--sizes SMALL,LARGE]\n");
        return 2;
    }
    const QString script = args.at(1);
    const qsizetype at = args.indexOf(QStringLiteral("--pairs"));
    const int pairs = at > 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString file = dir.filePath(QStringLiteral("store.plist"));
    const QString theirs = dir.filePath(QStringLiteral("reference.plist"));
    int sizes[] = {10000, 100000};
    const qsizetype sizesAt = args.indexOf(QStringLiteral("--sizes"));
    if (sizesAt > 0 && sizesAt + 1 < args.size()) {
        const QStringList given = args.at(sizesAt + 1).split(QLatin1Char(','));
        if (given.size() == 2)
            sizes[0] = std::max(100, given[0].toInt()), sizes[1] = std::max(100, given[1].toInt());
    }

    int failures = 0;
    for (const char* kind : {"accounts", "repeated"}) {
        const bool accounts = QByteArray(kind) == "accounts";
        Figures at[2];
        for (int s = 0; s < 2; ++s) {
            const int elements = sizes[s];
            const int count = accounts ? elements / 3 : elements / 4;
            if (!accounts)
                writeRepeated(file, count);
            std::vector<double> ours, reference;
            for (int pair = 0; pair < pairs; ++pair) {
                bool ok = true;
                ours.push_back(timedMs([&] { ok = accounts ? storeAccounts(file, count) : storeRepeated(file, count); }));
                const double ref = accounts
                    ? referenceMs(script, {QStringLiteral("accounts"), theirs, QString::number(count)})
                    : referenceMs(script, {QStringLiteral("repeated"), file});
                if (!ok || ref < 0) {
                    std::fprintf(stderr, "store %s %d elements: %s failed\n", kind, elements, ok ? "the reference" : "the store");
                    ++failures;
                    break;
                }
                reference.push_back(ref);
            }
            if (ours.empty() || reference.empty())
                continue;
            at[s] = {median(ours), median(reference)};
            std::printf("store %-8s %6d elements: lumbrel %8.1f ms, plistlib %8.1f ms (medians of %d pairs)\n", kind,
                        elements, at[s].store, at[s].reference, pairs);
        }
        if (at[0].store > 0 && at[1].store > 0)
            std::printf("store %-8s growth from %d to %d elements: lumbrel %.1f times, plistlib %.1f times "
                        "(linear: %.1f)\n",
                        kind, sizes[0], sizes[1], at[1].store / at[0].store, at[1].reference / at[0].reference,
                        double(sizes[1]) / sizes[0]);
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
