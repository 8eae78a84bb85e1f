// The layers depend one way: every source file includes headers of its own part and of parts
// of lower layers only. Platform core at the bottom; the other platform parts, the records and
// the converter tool above it; then the built-in resources; the preference store and the mail
// checker (neither of which includes the other); the windows (neither of which includes the
// other); the application on top. And each part uses only the Qt modules its library links.
//
// The check reads the build as CMake made it, not the text of the CMake files: the file API's
// code model (build/.cmake/api/v1/reply) gives every target, the targets it depends on and its
// include folders, however the CMake files spell them (a variable, a quoted name, a generator
// expression, a line in another folder's CMakeLists.txt). Each include line is resolved to a
// real file as the compiler would find it (a quoted one first from the including file's own
// folder, then the include folders of the targets that build the file), with every link and ".."
// followed, and the file's real place names the part it belongs to. An include that resolves
// nowhere is read from its text. And what the compiler read, however an include was spelt, is
// in Ninja's record of each object's headers. (The build refuses most of this as well: each
// library exposes only its own headers; see tests/layers/CMakeLists.txt.)
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The rank of each part, bottom first; a part is named as the first folder of an include path
// ("core/Outside.h", "mailcheck/PopSocket.h"), or the second after "platform/", or the first two
// under "windows/".
int rankOf(const QString& part)
{
    static const QHash<QString, int> ranks = {
        {"core", 0},
        {"ui", 1}, {"pop3", 1}, {"growl", 1}, {"statusitem", 1}, {"launch", 1}, {"cipher", 1},
        {"records", 1}, {"tools", 1},
        {"resources", 2},
        {"prefstore", 3}, {"mailcheck", 3},
        {"windows/about", 4}, {"windows/prefs", 4},
        {"app", 5},
    };
    return ranks.value(part, -1);
}

QString partOfPath(const QString& relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() >= 2 && parts.first() == QLatin1String("platform"))
        return parts.at(1);
    if (parts.size() >= 3 && parts.first() == QLatin1String("windows"))
        return parts.at(0) + QLatin1Char('/') + parts.at(1);
    return parts.first();
}

// The part an include names, as a path from the source root's part folders: an include that
// starts with "./" or "../" is resolved from the including file's own folder ("../app/App.h" in
// mailcheck/ names "app/App.h"); any other names a path from an include folder, whether written
// in quotes or in angle brackets. Empty when the include names no part of the tree.
QString includedPart(const QDir& rootDir, const QString& fileRelative, const QString& header)
{
    QString path = header;
    if (header.startsWith(QLatin1String("./")) || header.startsWith(QLatin1String("../"))) {
        const QString folder = QFileInfo(fileRelative).path();
        path = QDir::cleanPath(folder + QLatin1Char('/') + header);
        if (path.startsWith(QLatin1String("..")))
            return QString();
    }
    if (!path.contains(QLatin1Char('/')))
        return QString();
    const QString part = partOfPath(path);
    return rankOf(part) < 0 ? QString() : part;
}

// What a part may use besides itself: parts of lower ranks. A file outside every part ("tests",
// "fuzz", a file at the root) stands above them all; an empty part is nothing of the tree (a
// system header, a file the build made).
const int kAboveEveryPart = 100;
const QString kEveryPart = QStringLiteral("every part");

int rankOfAny(const QString& part)
{
    if (part.isEmpty())
        return -1;
    const int rank = rankOf(part);
    return rank >= 0 ? rank : kAboveEveryPart;
}

bool mayUse(const QString& own, const QString& other)
{
    return other.isEmpty() || other == own || rankOfAny(other) < rankOfAny(own);
}

// The real path of a file or folder, every link and ".." followed by the system; empty when it
// does not exist.
QString realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// The source tree and the build tree, as real paths (the build tree may lie inside the source
// tree; what is in it belongs to no part).
struct Trees {
    QString source;
    QString build;
};

// The part a file belongs to by its real path: its part's name, or the first folder of a file
// of the tree that is in no part ("tests"), "." for the source root itself; empty outside the
// source tree and inside the build tree.
QString partOfFile(const Trees& trees, const QString& real)
{
    if (real.isEmpty() || !isInside(real, trees.source) || isInside(real, trees.build))
        return QString();
    const QString relative = QDir(trees.source).relativeFilePath(real);
    if (relative == QLatin1String("."))
        return relative;
    const QString part = partOfPath(relative);
    return rankOf(part) >= 0 ? part : relative.section(QLatin1Char('/'), 0, 0);
}

// A target as CMake's code model gives it.
struct Target {
    QString name;
    QString folder;            // the folder of the CMakeLists.txt that declares it, from the root
    bool ofTests = false;      // declared under tests/, fuzz/ or bench/: may use every part
    QString part;              // the highest part its files belong to; empty for a step of the build
    QStringList parts;         // every part its files belong to
    QStringList dependencies;  // the targets it depends on, its link closure included
    QStringList includeFolders;
    QSet<QString> sources;     // real paths
    QStringList archives;      // a static library's file, from the build folder
};

struct Graph {
    Trees trees;
    QList<Target> targets;
    QString error;
};

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The code model that CMake wrote into a build folder (the newest reply of the file API).
Graph readGraph(const QString& buildFolder)
{
    Graph graph;
    const QDir reply(buildFolder + QStringLiteral("/.cmake/api/v1/reply"));
    const QStringList indexes = reply.entryList({QStringLiteral("index-*.json")}, QDir::Files, QDir::Name);
    if (indexes.isEmpty()) {
        graph.error = QStringLiteral("no reply of CMake's file API in ") + reply.path();
        return graph;
    }
    const QString modelFile = readJson(reply.filePath(indexes.last()))
                                  .value(QStringLiteral("reply")).toObject()
                                  .value(QStringLiteral("codemodel-v2")).toObject()
                                  .value(QStringLiteral("jsonFile")).toString();
    const QJsonObject model = readJson(reply.filePath(modelFile));
    const QJsonArray configurations = model.value(QStringLiteral("configurations")).toArray();
    if (modelFile.isEmpty() || configurations.isEmpty()) {
        graph.error = QStringLiteral("no code model in ") + reply.path();
        return graph;
    }
    const QJsonObject paths = model.value(QStringLiteral("paths")).toObject();
    const QString source = paths.value(QStringLiteral("source")).toString();
    graph.trees = {realPath(source), realPath(paths.value(QStringLiteral("build")).toString())};

    const QJsonArray targets = configurations.first().toObject().value(QStringLiteral("targets")).toArray();
    QHash<QString, QString> names;
    for (const QJsonValue& t : targets)
        names.insert(t[QStringLiteral("id")].toString(), t[QStringLiteral("name")].toString());
    const QStringList testFolders = {"tests", "fuzz", "bench"};
    for (const QJsonValue& t : targets) {
        const QJsonObject o = readJson(reply.filePath(t[QStringLiteral("jsonFile")].toString()));
        Target target;
        target.name = o.value(QStringLiteral("name")).toString();
        target.folder = o.value(QStringLiteral("paths")).toObject().value(QStringLiteral("source")).toString();
        const QString top = target.folder.section(QLatin1Char('/'), 0, 0);
        target.ofTests = testFolders.contains(top);
        for (const QJsonValue& s : o.value(QStringLiteral("sources")).toArray()) {
            const QString real = realPath(QDir(source).filePath(s[QStringLiteral("path")].toString()));
            if (real.isEmpty())
                continue;
            target.sources.insert(real);
            const QString part = partOfFile(graph.trees, real);
            if (!part.isEmpty() && !target.parts.contains(part))
                target.parts << part;
        }
        const QString declared = partOfPath(target.folder);
        if (rankOf(declared) >= 0 && !target.parts.contains(declared))
            target.parts << declared;
        target.parts.sort();
        for (const QString& part : std::as_const(target.parts))
            if (rankOfAny(part) > rankOfAny(target.part))
                target.part = part;
        if (target.ofTests)
            target.part = top;
        for (const QJsonValue& group : o.value(QStringLiteral("compileGroups")).toArray())
            for (const QJsonValue& include : group[QStringLiteral("includes")].toArray()) {
                const QString folder = include[QStringLiteral("path")].toString();
                if (!target.includeFolders.contains(folder))
                    target.includeFolders << folder;
            }
        for (const QJsonValue& d : o.value(QStringLiteral("dependencies")).toArray())
            target.dependencies << names.value(d[QStringLiteral("id")].toString());
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("STATIC_LIBRARY"))
            for (const QJsonValue& a : o.value(QStringLiteral("artifacts")).toArray())
                target.archives << a[QStringLiteral("path")].toString();
        graph.targets << target;
    }
    return graph;
}

// Configures a source tree into a build folder, asking for the code model first; empty, or
// what CMake said when it failed.
QString configure(const QString& source, const QString& build, const QStringList& options = {})
{
    const QString query = build + QStringLiteral("/.cmake/api/v1/query");
    QDir().mkpath(query);
    QFile(query + QStringLiteral("/codemodel-v2")).open(QIODevice::WriteOnly);
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(LUMBREL_CMAKE_COMMAND),
                QStringList({"-S", source, "-B", build, "-G", QStringLiteral(LUMBREL_CMAKE_GENERATOR),
                             QStringLiteral("-DCMAKE_MAKE_PROGRAM=" LUMBREL_CMAKE_MAKE_PROGRAM),
                             QStringLiteral("-DCMAKE_CXX_COMPILER=" LUMBREL_CXX_COMPILER)})
                    + options);
    if (!cmake.waitForFinished(120000)) {
        cmake.kill();
        cmake.waitForFinished();
        return QStringLiteral("cmake did not finish in 120 s");
    }
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return QString::fromLocal8Bit(cmake.readAll());
    return QString();
}

// How a message names a folder: from the source root, from the build root, or as it is.
QString shown(const Trees& trees, const QString& folder)
{
    const QString real = realPath(folder);
    if (isInside(real, trees.build))
        return QStringLiteral("<build>/") + QDir(trees.build).relativeFilePath(real);
    if (isInside(real, trees.source))
        return QDir(trees.source).relativeFilePath(real);
    return folder;
}

// "<target>: depends on <target>" for every dependency on a higher or sideways part, and
// "<target>: builds files of <parts>" for a target that mixes parts. Targets of the tests may
// depend on everything; nothing else may depend on them.
QStringList wrongLinks(const Graph& graph)
{
    QHash<QString, const Target*> byName;
    for (const Target& t : graph.targets)
        byName.insert(t.name, &t);
    QStringList found;
    for (const Target& t : graph.targets) {
        if (t.ofTests || t.part.isEmpty())
            continue;
        if (t.parts.size() > 1)
            found << t.name + QStringLiteral(": builds files of ") + t.parts.join(QStringLiteral(", "));
        for (const QString& name : t.dependencies) {
            const Target* d = byName.value(name);
            if (d && !mayUse(t.part, d->part))
                found << t.name + QStringLiteral(": depends on ") + name;
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

// The parts whose files an include folder reaches, every link followed; kEveryPart for a folder
// that holds the source tree or the build tree (and with it every library's include folder).
// Folders outside both trees (the system's, Qt's) reach none.
QStringList partsReached(const Trees& trees, const QString& folder)
{
    static QHash<QString, QStringList> cache;
    const QString real = realPath(folder);
    if (real.isEmpty())
        return {};
    const QString key = trees.source + QLatin1Char('\n') + real;
    if (cache.contains(key))
        return cache.value(key);
    QStringList parts;
    if (isInside(trees.source, real) || isInside(trees.build, real)) {
        parts << kEveryPart;
    } else if (isInside(real, trees.source) || isInside(real, trees.build)) {
        QDirIterator it(real, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        for (int seen = 0; it.hasNext() && seen < 100000; ++seen) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("CMakeLists.txt")) || path.endsWith(QLatin1String(".cmake")))
                continue;
            const QString part = partOfFile(trees, realPath(path));
            if (!part.isEmpty() && !parts.contains(part))
                parts << part;
        }
    }
    parts.sort();
    cache.insert(key, parts);
    return parts;
}

// "<target>: include folder <folder> reaches <parts>" for every include folder of a target
// through which it could include a higher or a sideways part (the source root, a folder of
// another part, the build folder's own include folder).
QStringList wrongIncludeFolders(const Graph& graph)
{
    QStringList found;
    for (const Target& t : graph.targets) {
        if (t.ofTests || t.part.isEmpty())
            continue;
        for (const QString& folder : t.includeFolders) {
            QStringList wrong;
            for (const QString& part : partsReached(graph.trees, folder))
                if (!mayUse(t.part, part))
                    wrong << part;
            if (!wrong.isEmpty())
                found << t.name + QStringLiteral(": include folder ") + shown(graph.trees, folder)
                             + QStringLiteral(" reaches ") + wrong.join(QStringLiteral(", "));
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

// The real file an include line names, found as the compiler finds it: an absolute path as it
// is; a quoted include first in the including file's own folder, then, as one in angle
// brackets, in the include folders in their order. Empty when none holds it.
QString resolveInclude(const QString& header, bool quoted, const QString& fileFolder, const QStringList& folders)
{
    QStringList from;
    if (QDir::isAbsolutePath(header))
        from << QString();
    else if (quoted)
        from << fileFolder;
    if (!QDir::isAbsolutePath(header))
        from += folders;
    for (const QString& folder : std::as_const(from)) {
        const QString real = realPath(folder.isEmpty() ? header : folder + QLatin1Char('/') + header);
        if (!real.isEmpty() && QFileInfo(real).isFile())
            return real;
    }
    return QString();
}

// "<file>: includes <header>" for every include, in the given folders of a source tree, that
// reaches a part which is not the file's own and not of a lower layer, and "<file>: leads to
// <part>" for a link in a part's folder to another part. Includes are resolved against the
// include folders of the targets that build the file (or, for a file no target names, of every
// target of its part); one that resolves nowhere is read from its text, and a path that climbs
// out of its include folder ("core/../../app/App.h") is wrong then as well.
QStringList wrongIncludes(const QString& root, const QStringList& folders, const Graph& graph = Graph())
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                            QRegularExpression::MultilineOption);
    const Trees trees = {realPath(root), graph.trees.build};
    QHash<QString, QStringList> foldersOfFile;
    QHash<QString, QStringList> foldersOfPart;
    const auto add = [](QStringList& to, const QStringList& more) {
        for (const QString& f : more)
            if (!to.contains(f))
                to << f;
    };
    for (const Target& t : graph.targets) {
        if (t.ofTests)
            continue;
        for (const QString& source : t.sources)
            add(foldersOfFile[source], t.includeFolders);
        add(foldersOfPart[t.part], t.includeFolders);
    }
    QStringList found;
    const QDir rootDir(root);
    for (const QString& folder : folders) {
        QDirIterator it(rootDir.filePath(folder), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = rootDir.relativeFilePath(path);
            const QString own = partOfPath(relative);
            const QString real = realPath(path);
            if (it.fileInfo().isSymLink()) {
                const QString target = partOfFile(trees, real);
                if (!target.isEmpty() && target != own)
                    found << relative + QStringLiteral(": leads to ") + target;
            }
            if (!it.fileInfo().isFile() || !(path.endsWith(QLatin1String(".h")) || path.endsWith(QLatin1String(".cpp"))))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QStringList searched = foldersOfFile.contains(real) ? foldersOfFile.value(real) : foldersOfPart.value(own);
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const QString header = match.captured(2);
                const QString resolved = resolveInclude(header, match.captured(1) == QLatin1String("\""),
                                                        QFileInfo(path).path(), searched);
                bool wrong = false;
                if (!resolved.isEmpty()) {
                    wrong = !mayUse(own, partOfFile(trees, resolved));
                } else {
                    const QString part = includedPart(rootDir, relative, header);
                    wrong = (!part.isEmpty() && part != own && rankOf(part) >= rankOf(own))
                        || (!header.startsWith(QLatin1String("./")) && !header.startsWith(QLatin1String("../"))
                            && !QDir::isAbsolutePath(header) && QDir::cleanPath(header).startsWith(QLatin1String("../")));
                }
                if (wrong)
                    found << relative + QStringLiteral(": includes ") + header;
            }
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

// "<source>: compiles with <file>" for every file of a higher or sideways part that the compiler
// read when it last compiled a source of a target (Ninja's record of each object's
// dependencies, `ninja -t deps`). This is what the compiler itself resolved, however the include
// was spelt (through a macro, with a comment inside the line). Empty, with *why set, when the
// record cannot be read.
QStringList wrongCompiledIncludes(const Graph& graph, const QString& buildFolder, QString* why)
{
    static const QRegularExpression targetOfObject(QStringLiteral("CMakeFiles/([^/]+)\\.dir/"));
    QProcess ninja;
    ninja.start(QStringLiteral(LUMBREL_CMAKE_MAKE_PROGRAM), {"-C", buildFolder, "-t", "deps"});
    if (!ninja.waitForFinished(60000)) {
        ninja.kill();
        ninja.waitForFinished();
    }
    const QByteArray out = ninja.readAllStandardOutput();
    if (ninja.exitStatus() != QProcess::NormalExit || ninja.exitCode() != 0 || out.isEmpty()) {
        if (why)
            *why = QStringLiteral("no record of the build's dependencies in ") + buildFolder + QStringLiteral(": ")
                + QString::fromLocal8Bit(ninja.readAllStandardError());
        return {};
    }
    const Trees trees = {graph.trees.source, realPath(buildFolder)};
    QHash<QString, const Target*> byName;
    for (const Target& t : graph.targets)
        byName.insert(t.name, &t);
    QStringList found;
    const Target* target = nullptr;
    QString source;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw);
        if (line.isEmpty())
            continue;
        if (!line.startsWith(QLatin1Char(' '))) {
            const auto m = targetOfObject.match(line);
            target = m.hasMatch() ? byName.value(m.captured(1)) : nullptr;
            if (target && (target->ofTests || target->part.isEmpty()))
                target = nullptr;
            source.clear();
            continue;
        }
        if (!target)
            continue;
        const QString path = line.trimmed();
        const QString real = realPath(QDir::isAbsolutePath(path) ? path : buildFolder + QLatin1Char('/') + path);
        if (source.isEmpty()) {   // the first is the source file itself
            source = isInside(real, trees.source) && !isInside(real, trees.build)
                ? QDir(trees.source).relativeFilePath(real) : path;
            continue;
        }
        if (real.isEmpty()) {
            // Ninja folds "x/.." away without looking: a path that climbed out of a link to a
            // folder names a file that is not there. (The build has just run: nothing it read is
            // gone since.)
            const QString folded = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : buildFolder + QLatin1Char('/') + path);
            const QString build = QDir::cleanPath(buildFolder);
            found << source + QStringLiteral(": compiles with ")
                    + (isInside(folded, build) ? QStringLiteral("<build>/") + QDir(build).relativeFilePath(folded) : folded)
                    + QStringLiteral(", which is not there (a link climbed with \"..\")");
        } else if (!mayUse(target->part, partOfFile(trees, real))) {
            found << source + QStringLiteral(": compiles with ") + QDir(trees.source).relativeFilePath(real);
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

const bool kNinja = QLatin1String(LUMBREL_CMAKE_GENERATOR) == QLatin1String("Ninja");

// The global symbols that an archive defines (weak ones aside: an inline function or a template
// is defined wherever it is used) and those it leaves to others, as nm lists them. False when nm
// cannot read it.
bool readSymbols(const QString& archive, QSet<QByteArray>* defined, QSet<QByteArray>* undefined)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {"-g", "-P", archive});
    if (!nm.waitForFinished(60000)) {
        nm.kill();
        nm.waitForFinished();
        return false;
    }
    if (nm.exitStatus() != QProcess::NormalExit || nm.exitCode() != 0)
        return false;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 2 || f.at(1).size() != 1)
            continue;   // an archive member's name
        const char type = f.at(1).at(0);
        if (type == 'U')
            undefined->insert(f.at(0));
        else if (type != 'w' && type != 'W' && type != 'v' && type != 'V')
            defined->insert(f.at(0));
    }
    return true;
}

// "<target>: uses <symbol> of <target>" for every symbol that a library leaves undefined and
// that only libraries of higher or sideways parts define: a call upwards through a declaration
// written by hand, with no include at all. The archives are those in the build folder (a
// library not built yet is passed over).
QStringList wrongSymbols(const Graph& graph, const QString& buildFolder)
{
    QHash<QByteArray, QList<const Target*>> owners;
    QHash<const Target*, QSet<QByteArray>> needs;
    for (const Target& t : graph.targets) {
        if (t.ofTests || t.part.isEmpty())
            continue;
        for (const QString& archive : t.archives) {
            QSet<QByteArray> defined;
            QSet<QByteArray> undefined;
            if (!readSymbols(QDir(buildFolder).filePath(archive), &defined, &undefined))
                continue;
            for (const QByteArray& symbol : std::as_const(defined))
                owners[symbol] << &t;
            needs[&t] += undefined - defined;
        }
    }
    QStringList found;
    for (auto it = needs.cbegin(); it != needs.cend(); ++it) {
        const Target* t = it.key();
        for (const QByteArray& symbol : it.value()) {
            const QList<const Target*> by = owners.value(symbol);
            if (!by.isEmpty() && std::none_of(by.begin(), by.end(), [&](const Target* o) { return mayUse(t->part, o->part); }))
                found << t->name + QStringLiteral(": uses ") + QString::fromLatin1(symbol) + QStringLiteral(" of ")
                        + by.first()->name;
        }
    }
    found.sort();
    return found;
}

const QStringList kSourceFolders = {"platform", "records", "tools", "resources", "prefstore",
                                    "mailcheck", "windows", "app"};

// What the files under a folder may use where their library links less than the parts below
// them would allow: the Qt modules (the platform core gives Gui to everything above it), and
// parts that they may not include although these are lower. Files of another library in the
// same folder are named as exceptions.
struct UseRule {
    QString folder;
    QStringList qtModules;
    QStringList notParts;
    QStringList exceptions;
};

const QStringList kCoreAndGui = {"QtCore", "QtGui"};
const QStringList kWidgetParts = {"ui", "statusitem", "resources"};
const QList<UseRule> kUseRules = {
    {"platform/core", kCoreAndGui, {}, {}},
    {"platform/pop3", {"QtCore", "QtGui", "QtNetwork"}, {}, {}},
    {"platform/growl", {"QtCore", "QtGui", "QtDBus"}, {}, {}},
    {"platform/launch", kCoreAndGui, {}, {}},
    {"platform/cipher", kCoreAndGui, {}, {}},
    {"platform/statusitem", {"QtCore", "QtGui", "QtWidgets"}, {}, {}},
    {"records", {"QtCore"}, {}, {}},
    {"tools", {}, {}, {}},
    // The property-list node and the preference file need no widgets; the node's window records
    // and control states are a library of their own over the platform's windows.
    {"prefstore", kCoreAndGui, kWidgetParts, {"prefstore/plistDictWindow.cpp", "prefstore/plistDictControls.cpp"}},
};

// The Qt modules whose header folders hold a header (<QWidget>, <QtCore/QString>).
QStringList qtModulesOf(const QString& header)
{
    static const QDir headers(QLibraryInfo::path(QLibraryInfo::HeadersPath));
    QStringList modules;
    if (header.contains(QLatin1Char('/'))) {
        const QString module = header.section(QLatin1Char('/'), 0, 0);
        if (module.startsWith(QLatin1String("Qt")) && headers.exists(header))
            modules << module;
        return modules;
    }
    for (const QString& module : headers.entryList({"Qt*"}, QDir::Dirs | QDir::NoDotAndDotDot))
        if (headers.exists(module + QLatin1Char('/') + header))
            modules << module;
    return modules;
}

// "<file>: uses <header>" for every Qt header and every part that a rule does not let a file use.
QStringList wrongUses(const QString& root, const QList<UseRule>& rules)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    const QDir rootDir(root);
    for (const UseRule& rule : rules) {
        QDirIterator it(rootDir.filePath(rule.folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = rootDir.relativeFilePath(path);
            if (rule.exceptions.contains(relative))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const QString header = match.captured(2);
                bool wrong = false;
                if (match.captured(1) == QLatin1String("<")) {
                    const QStringList modules = qtModulesOf(header);
                    wrong = !modules.isEmpty()
                        && std::none_of(modules.begin(), modules.end(),
                                        [&](const QString& mod) { return rule.qtModules.contains(mod); });
                }
                const QString part = includedPart(rootDir, relative, header);
                wrong = wrong || (!part.isEmpty() && rule.notParts.contains(part));
                if (wrong)
                    found << relative + QStringLiteral(": uses ") + header;
            }
        }
    }
    found.sort();
    return found;
}

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The real tree's graph: the code model of the build folder, or, while the build folder has none
// yet (CMake answers the query from a folder's second configuring on), that of a copy configured
// here.
const Graph& realGraph()
{
    static QTemporaryDir scratch;
    static const Graph graph = [] {
        Graph g = readGraph(QStringLiteral(LUMBREL_BUILD_DIR));
        if (g.error.isEmpty())
            return g;
        const QString build = scratch.path() + QStringLiteral("/build");
        const QString complaint = configure(QStringLiteral(LUMBREL_SOURCE_DIR), build);
        if (!complaint.isEmpty()) {
            g.error += QStringLiteral("; configuring a copy failed:\n") + complaint;
            return g;
        }
        return readGraph(build);
    }();
    return graph;
}

const Target* targetNamed(const Graph& graph, const QString& name)
{
    for (const Target& t : graph.targets)
        if (t.name == name)
            return &t;
    return nullptr;
}

} // namespace

TEST(Layers, NoPartIncludesAHigherOrSidewaysPart)
{
    const QString root = QStringLiteral(LUMBREL_SOURCE_DIR);
    for (const QString& folder : kSourceFolders)
        ASSERT_TRUE(QDir(root + QLatin1Char('/') + folder).exists()) << qPrintable(folder);
    const Graph& graph = realGraph();
    ASSERT_EQ(graph.error, QString());
    // The includes are resolved through the real include folders: the mail checker finds the
    // platform core's header in its source folder, and the application's nowhere.
    const Target* mailcheck = targetNamed(graph, QStringLiteral("lumbrel_mailcheck"));
    ASSERT_TRUE(mailcheck);
    EXPECT_EQ(resolveInclude(QStringLiteral("core/Date.h"), true, root + QStringLiteral("/mailcheck"),
                             mailcheck->includeFolders),
              realPath(root + QStringLiteral("/platform/core/Date.h")));
    EXPECT_EQ(resolveInclude(QStringLiteral("app/App.h"), true, root + QStringLiteral("/mailcheck"),
                             mailcheck->includeFolders),
              QString());
    EXPECT_EQ(wrongIncludes(root, kSourceFolders, graph), QStringList());
}

TEST(Layers, NoTargetDependsOnAHigherOrSidewaysPart)
{
    const Graph& graph = realGraph();
    ASSERT_EQ(graph.error, QString());
    const QList<std::pair<const char*, const char*>> known = {
        {"lumbrel_platform_core", "core"}, {"lumbrel_platform_files", "core"}, {"lumbrel_mailcheck", "mailcheck"},
        {"lumbrel_prefs", "windows/prefs"}, {"lumbrel_app", "app"}, {"lumbrel", "app"}, {"lumbrel-plutil", "tools"}};
    for (const auto& [name, part] : known) {
        const Target* t = targetNamed(graph, QString::fromLatin1(name));
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->part, QString::fromLatin1(part)) << name;
    }
    EXPECT_TRUE(targetNamed(graph, QStringLiteral("lumbrel"))->dependencies.contains(QStringLiteral("lumbrel_platform_core")));
    EXPECT_EQ(wrongLinks(graph), QStringList());
}

// What the compiler read: every header of every object, as Ninja recorded it at the last build.
TEST(Layers, NoSourceWasCompiledWithAHigherOrSidewaysPart)
{
    if (!kNinja)
        GTEST_SKIP() << "reads Ninja's record of the dependencies; this build uses " LUMBREL_CMAKE_GENERATOR;
    const Graph& graph = realGraph();
    ASSERT_EQ(graph.error, QString());
    QString why;
    const QStringList found = wrongCompiledIncludes(graph, QStringLiteral(LUMBREL_BUILD_DIR), &why);
    ASSERT_EQ(why, QString());
    EXPECT_EQ(found, QStringList());
}

// No target has the source root, a folder of another part, or the include folders of every
// library on its include path: that would let it include anything again (lumbrel_expose_headers
// gives each library its own).
// What the libraries call: no library needs a symbol that only a higher or sideways part defines.
TEST(Layers, NoLibraryCallsIntoAHigherOrSidewaysPart)
{
    const Graph& graph = realGraph();
    ASSERT_EQ(graph.error, QString());
    const Target* app = targetNamed(graph, QStringLiteral("lumbrel_app"));
    ASSERT_TRUE(app);
    ASSERT_FALSE(app->archives.isEmpty());
    QSet<QByteArray> defined;
    QSet<QByteArray> undefined;
    ASSERT_TRUE(readSymbols(QDir(QStringLiteral(LUMBREL_BUILD_DIR)).filePath(app->archives.first()), &defined, &undefined))
        << "nm cannot read " << app->archives.first().toStdString();
    EXPECT_FALSE(defined.isEmpty());
    EXPECT_EQ(wrongSymbols(graph, QStringLiteral(LUMBREL_BUILD_DIR)), QStringList());
}

TEST(Layers, NoTargetsIncludeFolderReachesAHigherOrSidewaysPart)
{
    const Graph& graph = realGraph();
    ASSERT_EQ(graph.error, QString());
    EXPECT_EQ(partsReached(graph.trees, QStringLiteral(LUMBREL_BUILD_DIR) + QStringLiteral("/include/lumbrel_about")),
              QStringList({"windows/about"}));
    EXPECT_EQ(wrongIncludeFolders(graph), QStringList());
}

TEST(Layers, NoPartUsesWhatItsLibraryDoesNotLink)
{
    const QString root = QStringLiteral(LUMBREL_SOURCE_DIR);
    ASSERT_FALSE(qtModulesOf(QStringLiteral("QWidget")).isEmpty()) << "no Qt headers found";
    for (const UseRule& rule : kUseRules)
        ASSERT_TRUE(QDir(root + QLatin1Char('/') + rule.folder).exists()) << qPrintable(rule.folder);
    EXPECT_EQ(wrongUses(root, kUseRules).join(QLatin1Char('\n')).toStdString(), "");
}

// The check itself, on a small tree: it must see an include upwards and sideways, and let the
// legal ones pass.
TEST(Layers, TheCheckSeesAWrongInclude)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString r = tree.path() + QLatin1Char('/');
    write(r + "mailcheck/PopSocket.cpp",
          "#include \"mailcheck/PopSocket.h\"\n#include \"core/Date.h\"\n#include \"app/App.h\"\n");
    write(r + "prefstore/Preferences.cpp", "  #  include \"mailcheck/MailHost.h\"\n#include <QFile>\n");
    write(r + "platform/core/Outside.cpp", "#include \"core/Outside.h\"\n#include \"ui/Window.h\"\n");
    write(r + "platform/ui/Window.cpp", "#include \"core/Outside.h\"\n#include \"BuildInfo.h\"\n");
    write(r + "app/App.cpp", "#include \"windows/prefs/PrefWindow.h\"\n#include \"mailcheck/PopSocket.h\"\n");
    EXPECT_EQ(wrongIncludes(tree.path(), kSourceFolders),
              QStringList({"mailcheck/PopSocket.cpp: includes app/App.h",
                           "platform/core/Outside.cpp: includes ui/Window.h",
                           "prefstore/Preferences.cpp: includes mailcheck/MailHost.h"}));
}

// The same for the two windows, side by side, and for what a library does not link.
TEST(Layers, TheCheckSeesASidewaysWindowAndWhatALibraryDoesNotLink)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString r = tree.path() + QLatin1Char('/');
    write(r + "windows/about/AboutWindow.cpp", "#include \"windows/about/AboutWindow.h\"\n#include \"ui/Window.h\"\n");
    write(r + "windows/prefs/PrefWindow.cpp", "#include \"windows/about/AboutWindow.h\"\n#include \"prefstore/plist.h\"\n");
    EXPECT_EQ(wrongIncludes(tree.path(), kSourceFolders),
              QStringList({"windows/prefs/PrefWindow.cpp: includes windows/about/AboutWindow.h"}));

    // Qt modules and parts that a library does not link, and the files of another library.
    write(r + "platform/core/Timer.cpp", "#include <QTimer>\n#include <QColor>\n#include <QWidget>\n#include <vector>\n");
    write(r + "prefstore/plist.cpp",
          "#include <QtCore/QFile>\n#include <QtWidgets/QMessageBox>\n#include \"ui/Window.h\"\n#include \"core/Outside.h\"\n");
    write(r + "prefstore/plistDictWindow.cpp", "#include \"ui/Window.h\"\n#include <QWidget>\n");
    write(r + "tools/lumbrel-plutil.cpp", "#include <plist/plist.h>\n#include <QString>\n");
    const QList<UseRule> rules = {
        {"platform/core", kCoreAndGui, {}, {}},
        {"tools", {}, {}, {}},
        {"prefstore", kCoreAndGui, kWidgetParts, {"prefstore/plistDictWindow.cpp"}},
    };
    EXPECT_EQ(wrongUses(tree.path(), rules),
              QStringList({"platform/core/Timer.cpp: uses QWidget",
                           "prefstore/plist.cpp: uses QtWidgets/QMessageBox",
                           "prefstore/plist.cpp: uses ui/Window.h",
                           "tools/lumbrel-plutil.cpp: uses QString"}));
}

// Includes in angle brackets and paths from the file's own folder are parts' includes too.
TEST(Layers, TheCheckSeesAngleBracketsAndPathsFromTheFilesFolder)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString r = tree.path() + QLatin1Char('/');
    write(r + "mailcheck/PopSocket.cpp", "#include <app/App.h>\n#include <QString>\n#include <sys/stat.h>\n");
    write(r + "mailcheck/AccountMenu.cpp",
          "#include \"../app/App.h\"\n#include \"./AccountMenu.h\"\n#include \"../records/Account.h\"\n");
    write(r + "platform/pop3/EmailMessage.cpp", "#include \"../ui/Window.h\"\n#include \"../core/Date.h\"\n");
    write(r + "windows/prefs/PrefWindow.cpp", "#include \"../about/AboutWindow.h\"\n#include \"../../prefstore/plist.h\"\n");
    write(r + "app/App.cpp", "#include <mailcheck/PopSocket.h>\n#include \"../../outside/x.h\"\n");
    EXPECT_EQ(wrongIncludes(tree.path(), kSourceFolders),
              QStringList({"mailcheck/AccountMenu.cpp: includes ../app/App.h",
                           "mailcheck/PopSocket.cpp: includes app/App.h",
                           "platform/pop3/EmailMessage.cpp: includes ../ui/Window.h",
                           "windows/prefs/PrefWindow.cpp: includes ../about/AboutWindow.h"}));
}

// Every way found to pass around the layers, in a small tree of the same shape that CMake
// configures (with the project's own lumbrel_expose_headers): each must be seen, and the
// legitimate includes and links beside them must pass.
class LayerEscapes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString r = s_dir->path() + QStringLiteral("/src/");
        // Each header's text is its own: GCC takes files of the same text for one under #pragma once.
        const auto header = [](const QString& path) { write(path, "#pragma once\n// " + path.toUtf8() + "\n"); };
        write(r + "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.22)\nproject(layer_escapes LANGUAGES CXX)\n"
              "include(" LUMBREL_SOURCE_DIR "/cmake/LumbrelHeaders.cmake)\n"
              "foreach(part platform/core platform/ui platform/pop3 records prefstore mailcheck windows/about\n"
              "             windows/prefs app tests)\n  add_subdirectory(${part})\nendforeach()\n"
              "target_link_libraries(lumbrel_prefstore PRIVATE lumbrel_mailcheck)\n");
        write(r + "platform/core/CMakeLists.txt",
              "add_library(lumbrel_platform_core STATIC Date.cpp Date.h)\n"
              "lumbrel_expose_headers(lumbrel_platform_core core)\n");
        header(r + "platform/core/Date.h");
        write(r + "platform/core/Date.cpp", "#include \"core/Date.h\"\n");
        write(r + "platform/ui/CMakeLists.txt",
              "add_library(lumbrel_platform_ui STATIC Window.cpp Window.h)\n"
              "lumbrel_expose_headers(lumbrel_platform_ui ui)\n"
              "target_link_libraries(lumbrel_platform_ui PUBLIC lumbrel_platform_core \"lumbrel_prefstore\")\n"
              "file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/whole)\n"
              "file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/../core ${CMAKE_BINARY_DIR}/whole/core SYMBOLIC)\n"
              "target_include_directories(lumbrel_platform_ui PRIVATE ${CMAKE_BINARY_DIR}/whole)\n");
        header(r + "platform/ui/Window.h");
        write(r + "platform/ui/Window.cpp",
              "#include \"ui/Window.h\"\n#include \"core/Date.h\"\n#include \"core/../../app/Notifier.h\"\n");
        write(r + "platform/pop3/CMakeLists.txt",
              "add_library(lumbrel_platform_pop3 STATIC Pop3.cpp Pop3.h)\n"
              "lumbrel_expose_headers(lumbrel_platform_pop3 pop3)\n"
              "target_link_libraries(lumbrel_platform_pop3 PUBLIC lumbrel_platform_core "
              "$<TARGET_NAME:lumbrel_mailcheck>)\n");
        header(r + "platform/pop3/Pop3.h");
        write(r + "platform/pop3/Pop3.cpp", "#include \"pop3/Pop3.h\"\n#include \"core/Date.h\"\n");
        write(r + "records/CMakeLists.txt",
              "add_library(lumbrel_records INTERFACE)\nlumbrel_expose_headers(lumbrel_records records)\n"
              "link_libraries(lumbrel_prefstore)\nadd_library(lumbrel_records_extra STATIC Extra.cpp)\n");
        header(r + "records/Account.h");
        write(r + "records/Extra.cpp", "int extra = 0;\n");
        write(r + "prefstore/CMakeLists.txt",
              "add_library(lumbrel_prefstore STATIC Preferences.cpp Preferences.h Hidden.cpp)\n"
              "lumbrel_expose_headers(lumbrel_prefstore prefstore)\n"
              "target_link_libraries(lumbrel_prefstore PUBLIC lumbrel_platform_core lumbrel_records)\n");
        header(r + "prefstore/Preferences.h");
        write(r + "prefstore/Preferences.cpp",
              "#include \"prefstore/Preferences.h\"\n#include \"records/Account.h\"\n#include \"../app/Clock.h\"\n");
        write(r + "mailcheck/CMakeLists.txt",
              "add_library(lumbrel_mailcheck STATIC PopSocket.cpp PopSocket.h Macro.cpp Import.cpp)\n"
              "lumbrel_expose_headers(lumbrel_mailcheck mailcheck)\n"
              "target_link_libraries(lumbrel_mailcheck PUBLIC lumbrel_platform_core lumbrel_records)\n"
              "target_include_directories(lumbrel_mailcheck PRIVATE ${CMAKE_BINARY_DIR}/include)\n"
              "add_library(lumbrel_mailcheck_extras INTERFACE)\n"
              "target_link_libraries(lumbrel_mailcheck_extras INTERFACE lumbrel_prefs)\n"
              "add_library(lumbrel_headerdecoding STATIC Decode.cpp Forced.cpp)\n"
              "target_link_libraries(lumbrel_headerdecoding PRIVATE lumbrel_platform_core lumbrel_mailcheck_extras)\n"
              "target_compile_options(lumbrel_headerdecoding PRIVATE -I${PROJECT_SOURCE_DIR}\n"
              "  \"SHELL:-include ${PROJECT_SOURCE_DIR}/app/Forced.h\")\n");
        write(r + "mailcheck/Decode.cpp",
              "#include \"core/Date.h\"\n#include <app/App.h>\nint prefsClock();\nint decoded() { return prefsClock(); }\n");
        write(r + "mailcheck/Forced.cpp", "#include \"core/Date.h\"\n");
        write(r + "mailcheck/Import.cpp", "#include \"core/Date.h\"\n#import \"Clock.inc\"\n");
        QFile::link(QStringLiteral("../app/Clock.h"), r + "mailcheck/Clock.inc");
        write(r + "mailcheck/PopSocket.h", "#pragma once\n#include \"records/Account.h\"\n");
        write(r + "mailcheck/PopSocket.cpp",
              "#include \"mailcheck/PopSocket.h\"\n#include \"core/Date.h\"\n#include \"core/../../app/Notifier.h\"\n"
              "#include \"core/../../lumbrel_app/app/Notifier.h\"\n#include \"up/App.h\"\n");
        QFile::link(QStringLiteral("../app"), r + "mailcheck/up");
        // Spellings that reading the text does not see, but the compiler does.
        write(r + "prefstore/Hidden.cpp", "#include \"core/Date.h\"\n#include /* up */ \"../app/Clock.h\"\n");
        write(r + "mailcheck/Macro.cpp", "#include \"core/Date.h\"\n#define UP \"../app/Clock.h\"\n#include UP\n");
        write(r + "windows/about/CMakeLists.txt",
              "include_directories(../../app)\n"
              "add_library(lumbrel_about STATIC AboutWindow.cpp AboutWindow.h)\n"
              "lumbrel_expose_headers(lumbrel_about windows/about)\nset(above lumbrel_app)\n"
              "target_link_libraries(lumbrel_about PRIVATE lumbrel_platform_core ${above})\n");
        header(r + "windows/about/AboutWindow.h");
        write(r + "windows/about/AboutWindow.cpp", "#include \"windows/about/AboutWindow.h\"\n");
        write(r + "windows/prefs/CMakeLists.txt",
              "add_library(lumbrel_prefs STATIC PrefWindow.cpp PrefWindow.h)\n"
              "lumbrel_expose_headers(lumbrel_prefs windows/prefs)\n"
              "target_link_libraries(lumbrel_prefs PRIVATE lumbrel_platform_core)\n"
              "target_include_directories(lumbrel_prefs PRIVATE ${PROJECT_SOURCE_DIR})\n");
        header(r + "windows/prefs/PrefWindow.h");
        write(r + "windows/prefs/PrefWindow.cpp",
              "#include \"windows/prefs/PrefWindow.h\"\n#include \"app/App.h\"\nint prefsClock() { return 1; }\n");
        write(r + "app/CMakeLists.txt",
              "add_library(lumbrel_app STATIC App.cpp App.h Clock.h Notifier.h)\nlumbrel_expose_headers(lumbrel_app app)\n"
              "target_link_libraries(lumbrel_app PUBLIC lumbrel_about lumbrel_prefs lumbrel_mailcheck lumbrel_prefstore\n"
              "  lumbrel_platform_ui lumbrel_platform_pop3)\n"
              "add_executable(lumbrel main.cpp)\ntarget_link_libraries(lumbrel PRIVATE lumbrel_app)\n");
        for (const char* h : {"App.h", "Clock.h", "Notifier.h", "Forced.h"})
            header(r + "app/" + h);
        write(r + "app/App.cpp",
              "#include \"app/App.h\"\n#include \"windows/about/AboutWindow.h\"\n#include \"mailcheck/PopSocket.h\"\n"
              "#include \"prefstore/Preferences.h\"\n#include \"../app/Clock.h\"\n");
        write(r + "app/main.cpp", "#include \"app/App.h\"\n");
        write(r + "tests/CMakeLists.txt",
              "add_library(lumbrel_testsupport STATIC support.cpp)\n"
              "target_include_directories(lumbrel_testsupport PUBLIC ${PROJECT_SOURCE_DIR})\n"
              "target_link_libraries(lumbrel_testsupport PUBLIC lumbrel_app)\n");
        write(r + "tests/support.cpp", "#include \"app/App.h\"\n#include \"mailcheck/PopSocket.h\"\n");

        const QString build = s_dir->path() + QStringLiteral("/build");
        s_complaint = configure(r, build);
        if (!s_complaint.isEmpty())
            return;
        s_graph = readGraph(build);
        s_found = wrongIncludes(r, kSourceFolders, s_graph) + wrongLinks(s_graph) + wrongIncludeFolders(s_graph);
        // Compiled as far as it compiles (the escapes that the include folders refuse do not),
        // for the compiler's record of what each source read.
        if (!kNinja)
            return;
        QProcess ninja;
        ninja.start(QStringLiteral(LUMBREL_CMAKE_MAKE_PROGRAM), {"-C", build, "-k", "0"});
        if (!ninja.waitForFinished(120000)) {
            ninja.kill();
            ninja.waitForFinished();
        }
        s_found += wrongCompiledIncludes(s_graph, build, &s_complaint);
        s_found += wrongSymbols(s_graph, build);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_complaint, QString());
        ASSERT_EQ(s_graph.error, QString());
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_complaint;
    static inline Graph s_graph;
    static inline QStringList s_found;
};

TEST_F(LayerEscapes, EachSpellingIsSeen)
{
    const QList<std::pair<const char*, const char*>> escapes = {
        {"an include upwards from the file's own folder", "prefstore/Preferences.cpp: includes ../app/Clock.h"},
        {"a climb out of an include folder", "mailcheck/PopSocket.cpp: includes core/../../app/Notifier.h"},
        {"a climb into another library's include folder",
         "mailcheck/PopSocket.cpp: includes core/../../lumbrel_app/app/Notifier.h"},
        {"a link in a part's folder to another part", "mailcheck/up: leads to app"},
        {"an include through that link", "mailcheck/PopSocket.cpp: includes up/App.h"},
        {"a climb through an include folder that links to a source folder",
         "platform/ui/Window.cpp: includes core/../../app/Notifier.h"},
        {"an include through the source root", "windows/prefs/PrefWindow.cpp: includes app/App.h"},
        {"a link named through a variable", "lumbrel_about: depends on lumbrel_app"},
        {"a link by a quoted name", "lumbrel_platform_ui: depends on lumbrel_prefstore"},
        {"a link through $<TARGET_NAME:...>", "lumbrel_platform_pop3: depends on lumbrel_mailcheck"},
        {"a link written in the root CMakeLists.txt", "lumbrel_prefstore: depends on lumbrel_mailcheck"},
        {"the source root as an include folder", "lumbrel_prefs: include folder . reaches every part"},
        {"an include with a comment inside the line", "prefstore/Hidden.cpp: compiles with app/Clock.h"},
        {"an include through a macro", "mailcheck/Macro.cpp: compiles with app/Clock.h"},
        {"the compiler's record of a climb through a link to a source folder",
         "platform/ui/Window.cpp: compiles with <build>/app/Notifier.h, which is not there (a link climbed with \"..\")"},
        {"every library's include folder as an include folder",
         "lumbrel_mailcheck: include folder <build>/include reaches app, prefstore, windows/about, windows/prefs"},
        {"a link given to every later target of a folder (link_libraries)", "lumbrel_records_extra: depends on lumbrel_prefstore"},
        {"a link carried by an INTERFACE library", "lumbrel_headerdecoding: depends on lumbrel_prefs"},
        {"an include folder given to a whole folder (include_directories)",
         "lumbrel_about: include folder app reaches app"},
        {"an include folder in the compile options (-I)", "mailcheck/Decode.cpp: includes app/App.h"},
        {"the compiler's record of that include", "mailcheck/Decode.cpp: compiles with app/App.h"},
        {"a header forced on every source (-include)", "mailcheck/Forced.cpp: compiles with app/Forced.h"},
        {"a link to a file of another part, under a name no header glob takes", "mailcheck/Clock.inc: leads to app"},
        {"#import of that link", "mailcheck/Import.cpp: compiles with app/Clock.h"},
        {"a call upwards through a declaration written by hand", "lumbrel_headerdecoding: uses _Z10prefsClockv of lumbrel_prefs"},
    };
    for (const auto& [what, finding] : escapes) {
        if (!kNinja && QString::fromUtf8(finding).contains(QLatin1String("compiles with")))
            continue;   // the compiler's record is Ninja's
        EXPECT_TRUE(s_found.contains(QString::fromUtf8(finding)))
            << what << ": not seen\n" << s_found.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(LayerEscapes, TheLegitimateIncludesAndLinksPass)
{
    for (const QString& finding : std::as_const(s_found)) {
        for (const char* fine : {"lumbrel:", "lumbrel_app:", "lumbrel_platform_core:", "lumbrel_testsupport", "tests/",
                                 "app/", "platform/core/", "platform/pop3/", "windows/about/"})
            EXPECT_FALSE(finding.startsWith(QString::fromLatin1(fine))) << finding.toStdString();
        for (const char* fine : {"core/Date.h", "records/Account.h", "mailcheck/PopSocket.h", "prefstore/Preferences.h",
                                 "ui/Window.h", "pop3/Pop3.h"})
            EXPECT_FALSE(finding.endsWith(QStringLiteral("includes ") + QString::fromLatin1(fine))) << finding.toStdString();
    }
}
