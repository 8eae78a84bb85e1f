// The layers depend one way: every source file includes headers of its own part and of parts
// of lower layers only. Platform core at the bottom; the other platform parts, the records and
// the converter tool above it; then the built-in resources; the preference store and the mail
// checker (neither of which includes the other); the windows (neither of which includes the
// other); the application on top. An include in quotes or in angle brackets names a part by its
// include path ("core/Outside.h", <app/App.h>), one that starts with "./" or "../" by the path
// from the including file's folder. The libraries' link lines follow the same order. And each
// part uses only the Qt modules its library links. (The build refuses most of this as well:
// each library exposes only its own include folder; see tests/layers/CMakeLists.txt.)
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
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

const QStringList kPlatformParts = {"core", "ui", "pop3", "growl", "statusitem", "launch", "cipher"};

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

// "<file>: includes <header>" for every include of a part that is not the file's own and not
// of a lower layer, in the given folders of a source tree.
QStringList wrongIncludes(const QString& root, const QStringList& folders)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    const QDir rootDir(root);
    for (const QString& folder : folders) {
        QDirIterator it(rootDir.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = rootDir.relativeFilePath(path);
            const QString own = partOfPath(relative);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString header = m.next().captured(1);
                const QString part = includedPart(rootDir, relative, header);
                if (part.isEmpty() || part == own)
                    continue;
                if (rankOf(part) >= rankOf(own))
                    found << relative + QStringLiteral(": includes ") + header;
            }
        }
    }
    found.sort();
    return found;
}

// The libraries and programs declared in the CMakeLists.txt files under the given folders, with
// the part each belongs to; the umbrella in platform/CMakeLists.txt is the part "platform".
QHash<QString, QString> declaredTargets(const QDir& rootDir, const QStringList& folders)
{
    static const QRegularExpression declare(
        QStringLiteral("^\\s*(?:add_library|add_executable|qt_add_executable)\\s*\\(\\s*([A-Za-z0-9_.+-]+)"),
        QRegularExpression::MultilineOption);
    QHash<QString, QString> parts;
    for (const QString& folder : folders) {
        QDirIterator it(rootDir.filePath(folder), {"CMakeLists.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = rootDir.relativeFilePath(path);
            const QString part = relative == QLatin1String("platform/CMakeLists.txt") ? QStringLiteral("platform")
                                                                                      : partOfPath(relative);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = declare.globalMatch(text); m.hasNext();)
                parts.insert(m.next().captured(1), part);
        }
    }
    return parts;
}

// "<target>: links <library>" for every library of the tree that a target's link line names
// although it belongs to a higher or a sideways part (the umbrella "platform" may link every
// platform part). Libraries from outside the tree (Qt, OpenSSL, libplist) are not looked at.
QStringList wrongLinks(const QString& root, const QStringList& folders)
{
    static const QRegularExpression linkLine(QStringLiteral("target_link_libraries\\s*\\(([^)]*)\\)"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QDir rootDir(root);
    const QHash<QString, QString> parts = declaredTargets(rootDir, folders);
    const auto rank = [](const QString& part) { return part == QLatin1String("platform") ? 1 : rankOf(part); };
    QStringList found;
    for (const QString& folder : folders) {
        QDirIterator it(rootDir.filePath(folder), {"CMakeLists.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QString text = QString::fromUtf8(file.readAll());
            text.remove(QRegularExpression(QStringLiteral("#[^\n]*")));
            for (auto m = linkLine.globalMatch(text); m.hasNext();) {
                const QStringList words = m.next().captured(1).split(space, Qt::SkipEmptyParts);
                if (words.isEmpty() || !parts.contains(words.first()))
                    continue;
                const QString target = words.first();
                const QString own = parts.value(target);
                for (const QString& lib : words.mid(1)) {
                    if (!parts.contains(lib))
                        continue;
                    const QString part = parts.value(lib);
                    if (part == own || (own == QLatin1String("platform") && kPlatformParts.contains(part)))
                        continue;
                    if (rank(part) >= rank(own))
                        found << target + QStringLiteral(": links ") + lib;
                }
            }
        }
    }
    found.sort();
    found.removeDuplicates();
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

} // namespace

TEST(Layers, NoPartIncludesAHigherOrSidewaysPart)
{
    const QString root = QStringLiteral(LUMBREL_SOURCE_DIR);
    for (const QString& folder : kSourceFolders)
        ASSERT_TRUE(QDir(root + QLatin1Char('/') + folder).exists()) << qPrintable(folder);
    EXPECT_EQ(wrongIncludes(root, kSourceFolders), QStringList());
}

TEST(Layers, NoLibraryLinksAHigherOrSidewaysPart)
{
    const QString root = QStringLiteral(LUMBREL_SOURCE_DIR);
    const QHash<QString, QString> targets = declaredTargets(QDir(root), kSourceFolders);
    for (const char* t : {"lumbrel_platform_core", "lumbrel_platform", "lumbrel_mailcheck", "lumbrel_app", "lumbrel"})
        ASSERT_TRUE(targets.contains(QString::fromLatin1(t))) << t;
    EXPECT_EQ(wrongLinks(root, kSourceFolders), QStringList());
}

// No library puts the source root, or a folder of another part, on its include path: that would
// let every part above it include anything again (lumbrel_expose_headers gives each its own).
TEST(Layers, NoLibraryExposesMoreThanItsOwnFolder)
{
    static const QRegularExpression includeLine(QStringLiteral("target_include_directories\\s*\\(([^)]*)\\)"));
    const QDir rootDir(QStringLiteral(LUMBREL_SOURCE_DIR));
    QStringList found;
    for (const QString& folder : kSourceFolders) {
        QDirIterator it(rootDir.filePath(folder), {"CMakeLists.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = includeLine.globalMatch(text); m.hasNext();) {
                const QString args = m.next().captured(1);
                if (args.contains(QLatin1String("${CMAKE_SOURCE_DIR}")) || args.contains(QLatin1String("..")))
                    found << rootDir.relativeFilePath(path) + QStringLiteral(": ") + args.simplified();
            }
        }
    }
    EXPECT_EQ(found, QStringList());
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

// A library's link line may name libraries of its own part and of lower ones only.
TEST(Layers, TheCheckSeesAnUpwardOrSidewaysLink)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString r = tree.path() + QLatin1Char('/');
    write(r + "platform/CMakeLists.txt",
          "add_library(lumbrel_platform INTERFACE)\ntarget_link_libraries(lumbrel_platform INTERFACE\n"
          "  lumbrel_platform_core lumbrel_platform_ui)\n");
    write(r + "platform/core/CMakeLists.txt",
          "add_library(lumbrel_platform_core STATIC a.cpp)\ntarget_link_libraries(lumbrel_platform_core PUBLIC Qt6::Core)\n");
    write(r + "platform/ui/CMakeLists.txt",
          "add_library(lumbrel_platform_ui STATIC a.cpp)\n"
          "target_link_libraries(lumbrel_platform_ui PUBLIC lumbrel_platform_core # lumbrel_app\n  lumbrel_prefstore)\n");
    write(r + "prefstore/CMakeLists.txt",
          "add_library(lumbrel_prefstore STATIC a.cpp)\ntarget_link_libraries(lumbrel_prefstore PUBLIC lumbrel_platform_ui)\n");
    write(r + "mailcheck/CMakeLists.txt",
          "add_library(lumbrel_headerdecoding STATIC h.cpp)\nadd_library(lumbrel_mailcheck STATIC a.cpp)\n"
          "target_link_libraries(lumbrel_mailcheck PUBLIC lumbrel_headerdecoding lumbrel_prefstore lumbrel_app)\n");
    write(r + "app/CMakeLists.txt",
          "add_library(lumbrel_app STATIC a.cpp)\ntarget_link_libraries(lumbrel_app PUBLIC lumbrel_platform lumbrel_mailcheck)\n"
          "qt_add_executable(lumbrel main.cpp)\ntarget_link_libraries(lumbrel PRIVATE lumbrel_app)\n");
    EXPECT_EQ(wrongLinks(tree.path(), kSourceFolders),
              QStringList({"lumbrel_mailcheck: links lumbrel_app",
                           "lumbrel_mailcheck: links lumbrel_prefstore",
                           "lumbrel_platform_ui: links lumbrel_prefstore"}));
}
