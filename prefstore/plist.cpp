#include "prefstore/plist.h"

#include "core/Outside.h"
#include "core/TerminationSignal.h"
#include "core/SafeFiles.h"
#include "prefstore/PlistStreams.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static_assert(PlistInputStream::MaxTextLength == plist::MaxFileSize, "a text as long as the largest file read");

namespace {

const QString kValueSearch = QStringLiteral("valueSearch");
constexpr int kConverterTimeoutMs = 30000;
// How often a wait for the converter looks for a termination signal.
constexpr int kSignalLookMs = 50;

// The path made absolute from the current folder and otherwise left as it is: a ".." after a
// linked folder goes up from where that folder really lies, as the system resolves it, while a
// cleaned name (QFileInfo::absoluteFilePath) would drop the linked folder and name another file.
QByteArray absoluteName(const QString& path)
{
    return QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

// Writes bytes beside path and renames them over it in one step; the new file is readable by
// its owner only. With replaced, the file it replaced is kept and its name given there.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* replaced = nullptr)
{
    std::string kept;
    const bool done = safefile::ReplaceAtomically(absoluteName(path).constData(), bytes.constData(),
                                                  std::size_t(bytes.size()), S_IRUSR | S_IWUSR,
                                                  replaced ? &kept : nullptr);
    if (replaced)
        *replaced = QFile::decodeName(QByteArray::fromStdString(kept));
    return done;
}

bool renameOver(const QString& from, const QString& to, QString* replaced)
{
    std::string kept;
    const bool done = safefile::RenameOver(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), &kept);
    *replaced = QFile::decodeName(QByteArray::fromStdString(kept));
    return done;
}

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}


// Reads a whole file after the checks every reading makes (a regular file, directly or through
// links, of at most plist::MaxFileSize bytes); empty *why when it was read. *forNow tells
// whether the failure may pass (the file could not be opened or read now) rather than come
// from what is at the path (no regular file, too large).
bool readWhole(const QString& path, QByteArray* bytes, QString* why, bool* forNow = nullptr)
{
    if (forNow)
        *forNow = false;
    std::string data;
    const auto problem = safefile::ReadWhole(QFile::encodeName(path).constData(), {}, std::size_t(plist::MaxFileSize), &data);
    const QString name = QFileInfo(path).absoluteFilePath();
    switch (problem) {
    case safefile::OpenedFile::None:
        *bytes = QByteArray::fromStdString(data);
        why->clear();
        return true;
    case safefile::OpenedFile::NotARegularFile:
        *why = name + QStringLiteral(" is not a regular file");
        break;
    case safefile::OpenedFile::TooLarge:
        *why = name + QStringLiteral(" is larger than %1 MiB").arg(plist::MaxFileSize / (1024 * 1024));
        break;
    default:
        *why = name + QStringLiteral(" could not be read: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (forNow)
            *forNow = true;
        break;
    }
    return false;
}

bool startsWithBinaryMark(const QString& path)
{
    const safefile::OpenedFile f = safefile::OpenForReading(QFile::encodeName(path).constData(), {});
    if (f.problem != safefile::OpenedFile::None)
        return false;
    char mark[6] = {};
    const ssize_t n = ::read(f.fd, mark, sizeof mark);
    ::close(f.fd);
    return n == 6 && QByteArray(mark, 6) == "bplist";
}

} // namespace

plist::plist(const QString& firstFile, const QString& secondFile)
{
    headers.append(QString());
    Load(firstFile, secondFile);
}

plist::plist(const QString& file)
{
    headers.append(QString());
    Load(file, file);
}

plist::~plist()
{
    // Nodes that someone still holds must not record into a document that is gone.
    if (root)
        root->bindTree(nullptr);
}

void plist::AdoptRoot(const std::shared_ptr<plistDict>& tree)
{
    if (!tree || tree == root)
        return;
    if (root)
        root->bindTree(nullptr);
    root = tree;
    root->parent = nullptr;
    root->bindTree(this);
}

QString plist::WorkingCopyOf(const QString& file)
{
    return file + QStringLiteral(" temp");
}

QStringList plist::DefaultHeaders()
{
    return {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
        QStringLiteral("<plist version=\"1.0\">"),
        QStringLiteral("<dict>"),
    };
}

QString plist::ConverterPath()
{
    if (const QString& path = rb::outside().converterPath; !path.isEmpty())
        return path;
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return dir + QStringLiteral("/lumbrel-plutil");
}

QString plist::FinalTargetOf(const QString& path)
{
    std::string target;
    if (!safefile::FinalTarget(absoluteName(path).constData(), &target))
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(target));
}

plist::Conversion plist::runConverter(const QString& format, const QString& file, QString* failure)
{
    const int timeoutMs = rb::outside().converterTimeoutMs > 0 ? rb::outside().converterTimeoutMs : kConverterTimeoutMs;
    QProcess process;
    process.setProgram(ConverterPath());
    process.setArguments({QStringLiteral("-convert"), format, QFile::decodeName(absoluteName(file))});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        *failure = QStringLiteral("could not start ") + process.program();
        return Conversion::FailedForNow;
    }
    // A termination signal is served while the converter runs: the program is not held up
    // for the converter's time limit, and what was being converted is left as it was.
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(int(std::min<qint64>(kSignalLookMs, std::max<qint64>(1, timeoutMs - clock.elapsed()))))) {
        if (process.state() == QProcess::NotRunning)
            break;
        const bool ending = rb::ServeTerminationSignal();
        if (ending || clock.elapsed() >= timeoutMs) {
            process.kill();
            process.waitForFinished(5000);
            *failure = ending ? QStringLiteral("the program is ending") : QStringLiteral("the conversion took too long");
            return ending ? Conversion::Stopped : Conversion::FailedForNow;
        }
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (failure->isEmpty())
            *failure = process.exitStatus() != QProcess::NormalExit ? QStringLiteral("the converter was stopped")
                                                                    : QStringLiteral("the conversion failed");
        // Only the converter's own verdict on the file's content (exit status 1) is a fault of
        // the file; a converter stopped by a signal, or one that could not read or write its
        // files (exit status 3), may well convert it next time.
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1 ? Conversion::Refused
                                                                                       : Conversion::FailedForNow;
    }
    // Trust the result only when the file has the form asked for.
    const bool binary = startsWithBinaryMark(file);
    if (binary != (format == QLatin1String("binary1"))) {
        *failure = QStringLiteral("the converted file has the wrong form");
        return Conversion::FailedForNow;
    }
    return Conversion::Done;
}

void plist::Load(const QString& firstFile, const QString& secondFile)
{
    if (root)
        root->bindTree(nullptr);
    root = std::make_shared<plistDict>();
    savePath = firstFile;
    loadFailed = false;
    loadFailedForNow = false;

    const QString toRead = QFileInfo::exists(firstFile) ? firstFile : secondFile;
    // Links that go round name no file, but something is there: it cannot be read now, and
    // nothing may be written in its place.
    if (FinalTargetOf(toRead).isEmpty()) {
        error = true;
        errorMessage = QFileInfo(toRead).absoluteFilePath() + QStringLiteral(" could not be read: ") + systemReason(ELOOP);
        loadFailedForNow = true;
        return;
    }
    if (!QFileInfo::exists(toRead)) {
        error = true;
        errorMessage = QFileInfo(secondFile).absoluteFilePath() + QStringLiteral(" does not exist");
        for (const QString& line : DefaultHeaders())
            headers.append(line);
        root->Load(nullptr, QStringLiteral("root"), false, nullptr, this, false);
        return;
    }

    // What is at the path is checked before anything is read: a pipe, a device, a folder or a
    // file larger than MaxFileSize is a failed load, never a wait or a read without end.
    QByteArray bytes;
    QString why;
    bool forNow = false;
    if (!readWhole(toRead, &bytes, &why, &forNow)) {
        error = true;
        errorMessage = why;
        (forNow ? loadFailedForNow : loadFailed) = true;
        return;
    }
    if (bytes.startsWith("bplist")) {
        isBinary = true;
        org = toRead;
        // The working copy lies beside the file the path finally names, where a save puts it.
        const QString target = FinalTargetOf(toRead);
        const QString working = WorkingCopyOf(target.isEmpty() ? toRead : target);
        savePath = working;
        QFile::remove(working);
        QString failure;
        // Whatever keeps the working copy from being made, converted or read back (a full disk,
        // a read-only folder, a converter stopped or missing) may pass and says nothing about
        // the file; only the converter's refusal of what the file holds, or a converted text
        // larger than a load takes, makes it unreadable.
        bool converted = writeAtomically(working, bytes);
        bool refused = false;
        if (!converted)
            failure = QStringLiteral("could not write its working copy ") + working + QStringLiteral(": ")
                + QString::fromLocal8Bit(std::strerror(errno));
        bytes = QByteArray();
        if (converted) {
            const Conversion result = runConverter(QStringLiteral("xml1"), working, &failure);
            converted = result == Conversion::Done;
            refused = result == Conversion::Refused;
        }
        if (converted) {
            bool readForNow = false;
            converted = readWhole(working, &bytes, &failure, &readForNow);
            refused = !converted && !readForNow;
        }
        // The working copy has served once it is read; saving makes a fresh one.
        QFile::remove(working);
        if (!converted) {
            error = true;
            errorMessage = QStringLiteral("Could not convert ") + QFileInfo(toRead).absoluteFilePath()
                + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure);
            (refused ? loadFailed : loadFailedForNow) = true;
            return;
        }
    }

    PlistInputStream stream(bytes);
    bytes = QByteArray(); // the decoded text is all that is needed from here on
    const QString notAPlist = QStringLiteral("Not a plist file");
    if (!stream.decodeError().isEmpty()) {
        error = true;
        errorMessage = notAPlist + QStringLiteral(": ") + stream.decodeError();
        loadFailed = true;
        return;
    }
    bool emptyRoot = false;
    if (!readToRoot(stream, &headers, &emptyRoot)) {
        error = true;
        errorMessage = stream.failure.isEmpty() ? notAPlist : notAPlist + QStringLiteral(": ") + stream.failure;
        loadFailed = true;
        return;
    }
    root->Load(&stream, QStringLiteral("root"), false, nullptr, this, !emptyRoot);
    // Only a text read to its end is taken: a file cut short or broken on the way would
    // otherwise be held, and saved, in part.
    if (stream.failure.isEmpty() && !stream.onlyEndLeft())
        stream.failure = QStringLiteral("text after the end of the property list");
    if (!stream.failure.isEmpty()) {
        root->bindTree(nullptr);
        root = std::make_shared<plistDict>();
        error = true;
        errorMessage = notAPlist + QStringLiteral(": ") + stream.failure;
        loadFailed = true;
    }
}

void plist::Save()
{
    Save(false);
}

void plist::Save(bool cleanup)
{
    const QString cannotSave = QStringLiteral("Could not open file for saving");
    fileReplaced = false;
    if (loadFailed || loadFailedForNow) {
        // What was read is not what the file holds: writing it would destroy the file.
        error = true;
        errorMessage = cannotSave;
        if (cleanup)
            Cleanup();
        return;
    }

    // Never a file larger than a load takes: the next start would find it unreadable. (Escaping
    // and indentation make the text longer than the file it was read from.)
    // Nor one with more elements or deeper nesting than a load takes.
    if (root) {
        const QString beyond = beyondReadLimits(*root, isBinary);
        if (!beyond.isEmpty()) {
            error = true;
            errorMessage = cannotSave + QStringLiteral(": ") + beyond;
            if (cleanup)
                Cleanup();
            return;
        }
    }
    PlistOutputStream out(MaxFileSize);
    // Through the converter, a line break in a string must come back as itself: the text's own
    // line ends would come back as CR, and the indentation of the next line would be lost.
    out.lineBreaksAsReferences = isBinary;
    for (qsizetype i = 1; i < headers.size(); ++i)
        out.WriteLine(headers.at(i));
    if (root)
        root->Write(out, 1);
    out.WriteLine(QStringLiteral("</dict>"));
    out.WriteLine(QStringLiteral("</plist>"));
    if (out.overflowed()) {
        error = true;
        errorMessage = cannotSave + QStringLiteral(": the text would be larger than %1 MiB").arg(MaxFileSize / (1024 * 1024));
        if (cleanup)
            Cleanup();
        return;
    }

    // The working copy is always replaced itself; the user's file through a link it may be.
    // A file its owner may not write is left alone.
    const QString target = FinalTargetOf(isBinary ? org : savePath);
    if (target.isEmpty()) {
        const int err = errno;
        error = true;
        errorMessage = cannotSave + QStringLiteral(": ") + QFileInfo(isBinary ? org : savePath).absoluteFilePath()
            + QStringLiteral(": ") + systemReason(err);
        if (cleanup)
            Cleanup();
        return;
    }
    // The file that stood in the target's place when the new one took it: handed to the
    // document's owner, who may keep it (it may be another program's change).
    QString replaced;
    if (!safefile::OwnerMayWrite(QFile::encodeName(target).constData())
        || !writeAtomically(isBinary ? savePath : target, out.data(), isBinary ? nullptr : &replaced)) {
        error = true;
        errorMessage = cannotSave;
    } else if (!isBinary) {
        fileReplaced = true;
    } else {
        QString failure;
        const Conversion result = runConverter(QStringLiteral("binary1"), savePath, &failure);
        if (result == Conversion::Stopped) {
            // The program is ending: it does not wait, and the file stays as it was.
            QFile::remove(savePath);
            error = true;
            errorMessage = QStringLiteral("Could not convert ") + QFileInfo(org).absoluteFilePath()
                + QStringLiteral(" to binary, the file is left as it was: ") + failure;
        } else if (!renameOver(savePath, target, &replaced)) {
            // Converted or not, the working copy holds the user's data whole: it takes the
            // original's place in one step.
            QFile::remove(savePath);
            error = true;
            errorMessage = cannotSave;
        } else {
            fileReplaced = true;
            if (result != Conversion::Done) {
                error = true;
                errorMessage = QStringLiteral("Could not convert ") + QFileInfo(org).absoluteFilePath()
                    + QStringLiteral(" to binary, saved as text: ") + failure;
            }
        }
    }
    if (!replaced.isEmpty()) {
        if (replacedFile)
            replacedFile(replaced);
        else
            QFile::remove(replaced);
    }
    if (cleanup)
        Cleanup();
}

namespace {

// A key or value as a message shows it: a NUL as "\0", a long text cut.
QString shown(const QString& text)
{
    QString out = text.left(40);
    out.replace(QChar(0), QLatin1String("\\0"));
    return text.size() > 40 ? out + QStringLiteral("...") : out;
}

// True when text is a whole number the binary form holds: from -2^63 to 2^64 - 1 (signed and
// unsigned 64 bits, as libplist and plistlib write them), in decimal with an optional sign and
// blanks around it.
bool binaryInteger(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    const bool negative = t.startsWith(u'-');
    if (negative || t.startsWith(u'+'))
        i = 1;
    if (i >= t.size())
        return false;
    for (qsizetype k = i; k < t.size(); ++k)
        if (t.at(k) < u'0' || t.at(k) > u'9')
            return false;
    while (i + 1 < t.size() && t.at(i) == u'0')
        ++i;
    const QStringView digits = QStringView(t).mid(i);
    const QLatin1String most(negative ? "9223372036854775808" : "18446744073709551615");
    return digits.size() < most.size() || (digits.size() == most.size() && digits.compare(most) <= 0);
}

} // namespace

QString plist::beyondReadLimits(const plistDict& root, bool binary)
{
    // What the binary form cannot hold, and the converter would change without a word: a NUL
    // (libplist ends a text there, and two keys may become one) and an integer outside 64 bits.
    // The reader counts every element it meets (a key, a value, a container) and refuses a
    // container nested MaxReadDepth levels below the root or deeper; the writer writes a
    // dictionary's keys, each scalar's element, and one element for each child listed under a
    // container key.
    qint64 elements = 0;
    std::vector<std::pair<const plistDict*, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        const auto [node, depth] = todo.back();
        todo.pop_back();
        for (const QString& key : node->types.keys()) {
            const QString typeName = node->types.value(key);
            const bool container = typeName == QLatin1String("dict") || typeName == QLatin1String("array");
            elements += (node->isArray ? 0 : 1) + (container ? 0 : 1);
            if (!binary)
                continue;
            if (!node->isArray && key.contains(QChar(0)))
                return QStringLiteral("the key \"%1\" holds a NUL character, which a binary file cannot hold").arg(shown(key));
            if (container)
                continue;
            const QString value = node->values.value(key);
            if (value.contains(QChar(0)))
                return QStringLiteral("the value of \"%1\" holds a NUL character, which a binary file cannot hold")
                    .arg(shown(key));
            if (typeName == QLatin1String("integer") && !binaryInteger(value))
                return QStringLiteral("the integer %1 of \"%2\" is not a whole number a binary file holds "
                                      "(-9223372036854775808 to 18446744073709551615)")
                    .arg(shown(value), shown(key));
        }
        const auto& names = node->childrenNames;
        for (qsizetype j = 1; j < names.size(); ++j) {
            const auto& child = node->children[size_t(j)];
            const QString typeName = node->types.value(names.at(j));
            if (!child || (typeName != QLatin1String("dict") && typeName != QLatin1String("array")))
                continue;
            ++elements;
            if (child->count() == 0)
                continue; // written as one self-closing element
            if (depth + 1 >= plistDict::MaxReadDepth)
                return QStringLiteral("nested deeper than a load takes (%1 levels)").arg(plistDict::MaxReadDepth - 1);
            todo.push_back({child.get(), depth + 1});
        }
        if (elements > PlistInputStream::MaxElements)
            return QStringLiteral("more elements than a load takes (%1)").arg(PlistInputStream::MaxElements);
    }
    return QString();
}

void plist::Cleanup()
{
    if (isBinary && QFileInfo::exists(savePath))
        QFile::remove(savePath);
}

// ---------------------------------------------------------------------------------------------
// Search and debug dump

namespace {

bool isContainer(const QString& typeName)
{
    return typeName == QLatin1String("dict") || typeName == QLatin1String("array");
}

// The walk of the search: every scalar key below node, depth first, keys in the order of each
// node's own cursor (MoveFirst, CurrentKey, MoveNext), a container's keys before the next key of
// its parent. visit(node, key, typeName), node being the tree's own node, gives true to end the
// walk there, every cursor left where it stands; then the walk gives true. Without recursion: a
// stack of the nodes whose keys are being walked, each keeping its place in its own cursor, so
// any depth is walked.
template <typename Visit>
bool walkScalars(const std::shared_ptr<plistDict>& top, Visit visit)
{
    std::vector<std::shared_ptr<plistDict>> open;
    auto enter = [&](const std::shared_ptr<plistDict>& node) {
        if (!node || node->count() < 1)
            return false; // nothing is read or changed
        node->MoveFirst();
        open.push_back(node);
        return true;
    };
    enter(top);
    while (!open.empty()) {
        const std::shared_ptr<plistDict> holder = open.back();
        plistDict& node = *holder;
        QString key;
        if (!node.eof)
            key = node.CurrentKey();
        if (node.eof) {
            // This node's keys are done: its parent goes on after the key that holds it.
            open.pop_back();
            if (!open.empty())
                open.back()->MoveNext();
            continue;
        }
        const QString typeName = node.GetType(key);
        if (isContainer(typeName)) {
            // A container key always has its child; should one be missing, there is nothing
            // below it to walk.
            if (enter(node.child(key)))
                continue;
        } else if (visit(holder, key, typeName)) {
            return true;
        }
        node.MoveNext();
    }
    return false;
}

} // namespace

bool plist::ReadStructure(const std::shared_ptr<plistDict>& node, const QString& searchText, const QString& mode)
{
    return walkScalars(node, [&](const std::shared_ptr<plistDict>& holder, const QString& key, const QString& typeName) {
        const QString value = holder->GetValue(key); // clears the document's error state
        if (mode != kValueSearch || searchText.isEmpty() || !value.contains(searchText))
            return false;
        if (!holder->searched.contains(key))
            holder->searched.insert(key, false);
        if (holder->searched.value(key))
            return false;
        foundDict = holder;
        foundKey = key;
        foundValue = value;
        foundType = typeName;
        holder->searched.insert(key, true);
        return true;
    });
}

bool plist::Find(const QString& searchText)
{
    foundDict.reset();
    foundKey.clear();
    foundValue.clear();
    foundType.clear();
    ClearSearch(root);
    lastSearch = searchText;
    return ReadStructure(root, searchText, kValueSearch);
}

bool plist::FindNext(const QString& searchText)
{
    if (searchText != lastSearch) {
        ClearSearch(root);
        lastSearch = searchText;
    }
    return ReadStructure(root, searchText, kValueSearch);
}

void plist::ClearSearch(const std::shared_ptr<plistDict>& node)
{
    walkScalars(node, [](const std::shared_ptr<plistDict>& holder, const QString& key, const QString&) {
        holder->searched.insert(key, false);
        return false;
    });
}

void plist::Dump()
{
    const auto& setClipboardText = rb::outside().setClipboardText;
    if (!setClipboardText)
        return;
    // The whole text is built first and put on the clipboard in one step.
    const QChar cr(13);
    QString text;
    for (qsizetype i = 1; i < headers.size(); ++i)
        text += headers.at(i) + cr;
    if (root)
        root->dumpLines(text, 1, plistDict::MaxDumpLength);
    text += QStringLiteral("</dict>") + cr + QStringLiteral("</plist>") + cr;
    setClipboardText(text);
}
