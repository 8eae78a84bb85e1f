/*
 * Finds the application that handles a URL scheme, or the one with a given desktop id, and starts
 * it, working from the freedesktop files on disk. The scheme lookup goes through the mimeapps.list
 * files and then the mimeinfo.cache files. Both lookups turn an id into a path with
 * desktopFilePath and accept it when readEntry finds the entry usable. Launch reads the entry
 * again and starts its Exec arguments. File contents are not kept between calls, so a changed file
 * counts at the next call.
 */
#include "launch/LaunchServices.h"
#include "core/FolderItem.h"
#include "core/Outside.h"
#include "core/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace {

// One group of an ini-style freedesktop file: key -> raw value. Later duplicates are ignored.
using Group = QHash<QString, QString>;

// Reads the named groups of a desktop or mimeapps.list file. Locale-specific keys ("Name[nl]")
// are skipped: none of the keys read here has them.
QHash<QString, Group> readGroups(const QString& path, const QStringList& wanted)
{
    QHash<QString, Group> groups;
    // A regular file only (a pipe or a device in its place is refused without waiting or
    // reading on), and no more than any real desktop or list file holds.
    constexpr std::size_t maxSize = 1 << 20;
    std::string bytes;
    // A file that cannot be read gives no groups, so callers treat it like an empty one.
    if (safefile::ReadWhole(QFile::encodeName(path).constData(), {}, maxSize, &bytes) != safefile::OpenedFile::None)
        return groups;
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QString current;
    bool inWanted = false;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            current = trimmed.mid(1, trimmed.size() - 2);
            // Lines before the first header, or under a group not asked for, are skipped. A wanted
            // group that appears twice is merged into one, its first part winning.
            inWanted = wanted.contains(current);
            continue;
        }
        if (!inWanted)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines with no equals sign or nothing before it. The split is at the first one, so
        // a value may contain more.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.contains(u'['))
            continue;
        Group& g = groups[current];
        if (!g.contains(key))
            g.insert(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

// The general escapes of a desktop-entry string value.
QString unescapeString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        // Both characters are kept, so an escaped quote inside Exec reaches execArguments with its
        // backslash and does not end the quoted part there.
        default: out += u'\\'; out += n; break;   // left for the Exec quoting rules
        }
    }
    return out;
}

// A list value ("a.desktop;b.desktop;") as its non-empty entries.
QStringList listValue(const QString& value)
{
    QStringList out;
    for (const QString& part : value.split(u';')) {
        const QString id = part.trimmed();
        if (!id.isEmpty())
            out.append(id);
    }
    return out;
}

// An XDG base-directory variable: its absolute folders, or the default when none is given.
QStringList baseFolders(const char* variable, const QStringList& fallback)
{
    QStringList out;
    for (const QString& dir : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            out.append(QDir::cleanPath(dir));
    }
    return out.isEmpty() ? fallback : out;
}

QString baseHome(const char* variable, const QString& underHome)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset, empty or relative value is not an absolute path and leads to the default under the
    // home folder.
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + underHome);
}

QStringList desktopNames()
{
    QStringList out;
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
        const QString name = d.trimmed().toLower();
        // The name becomes the start of a file name in mimeappsFiles; a slash in it would point
        // into another folder.
        if (!name.isEmpty() && !name.contains(u'/'))
            out.append(name);
    }
    return out;
}

// The desktop file of a plain id, the first found in the applications folders; empty if none.
QString desktopFilePath(const QString& id)
{
    // The check comes before the id is joined to a folder, so an id such as "../x.desktop" never
    // becomes a path.
    if (!launch::isPlainDesktopId(id))
        return QString();
    for (const QString& dir : launch::applicationFolders()) {
        const QString path = dir + u'/' + id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

// An entry starts out unusable, and each early return of readEntry leaves it so. When usable is
// true, arguments holds at least the program, which Launch relies on.
struct DesktopEntry {
    bool usable = false;
    QStringList arguments;
    QString workingFolder;
};

// What a desktop file says about starting its application.
DesktopEntry readEntry(const QString& path)
{
    DesktopEntry entry;
    const Group g = readGroups(path, {QStringLiteral("Desktop Entry")}).value(QStringLiteral("Desktop Entry"));
    // A missing key reads as an empty string, so a file without Type, or one that could not be
    // read, is turned down here.
    if (g.value(QStringLiteral("Type")) != QLatin1String("Application"))
        return entry;
    if (g.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return entry;
    // TryExec names a program that must be installed for the entry to count.
    const QString tryExec = unescapeString(g.value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty()) {
        // A value with a slash is checked as a path; a bare name is searched for in PATH.
        const bool found = tryExec.contains(u'/') ? QFileInfo(tryExec).isExecutable()
                                                  : !QStandardPaths::findExecutable(tryExec).isEmpty();
        if (!found)
            return entry;
    }
    entry.arguments = launch::execArguments(g.value(QStringLiteral("Exec")));
    entry.workingFolder = unescapeString(g.value(QStringLiteral("Path")));
    // Exec gives no arguments when it is missing, empty or has an unclosed quote, and the entry
    // then does not count as installed.
    entry.usable = !entry.arguments.isEmpty();
    return entry;
}

bool installed(const QString& id)
{
    const QString path = desktopFilePath(id);
    return !path.isEmpty() && readEntry(path).usable;
}

} // namespace

namespace launch {

bool isPlainDesktopId(const QString& id)
{
    // The pattern has to match the whole id. It admits no slash, and the first character can be
    // neither a dot nor a hyphen.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_+][A-Za-z0-9._+-]*\\.desktop")));
    return id.size() <= 255 && plain.match(id).hasMatch();
}

QStringList execArguments(const QString& execValue)
{
    // The string escapes are undone over the whole value first, and only then is it split by the
    // quoting rules. In the other order, a doubled backslash within quotes would be read
    // differently.
    const QString value = unescapeString(execValue);
    QStringList args;
    QString arg;
    bool inArg = false;        // something (even "") has been started
    bool hadFieldCode = false; // the argument held a field code
    bool quoted = false;
    auto finish = [&] {
        // An argument that was nothing but field codes disappears, while an explicit "" stays as
        // an empty argument. For example, app %U --url=%u "" gives app, --url= and an empty
        // string.
        if (inArg && !(hadFieldCode && arg.isEmpty()))
            args.append(arg);
        arg.clear();
        inArg = hadFieldCode = false;
    };
    // The character after a '%': "%%" is a percent sign; any other field code is dropped.
    auto fieldCode = [&](QChar code) {
        if (code == u'%')
            arg += u'%';
        else
            hadFieldCode = true;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < value.size()) {
                // The next character is taken as it is, before the test for a closing quote can
                // see it. Outside quotes a backslash is an ordinary character.
                arg += value.at(++i);
            } else if (c == u'%' && i + 1 < value.size()) {
                fieldCode(value.at(++i));
            } else {
                arg += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            finish();
        } else if (c == u'"') {
            quoted = true;
            inArg = true;
        } else if (c == u'%' && i + 1 < value.size()) {
            fieldCode(value.at(++i));
            inArg = true;
        } else {
            arg += c;
            inArg = true;
        }
    }
    // An unclosed quote voids the whole line instead of giving a partial command.
    if (quoted)
        return {};
    finish();
    return args;
}

QStringList applicationFolders()
{
    // The user's own folder comes first, so a desktop file there hides one with the same id in the
    // system folders.
    QStringList out{baseHome("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications")};
    for (const QString& dir : baseFolders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}))
        out.append(dir + QStringLiteral("/applications"));
    out.removeDuplicates();
    return out;
}

QStringList mimeappsFiles()
{
    const QStringList desktops = desktopNames();
    // The order is the precedence: configuration folders before applications folders, and in each
    // folder the desktop-specific lists before the general one. With XDG_CURRENT_DESKTOP set to
    // "A:B", a folder gives a-mimeapps.list, b-mimeapps.list, then mimeapps.list.
    QStringList folders{rb::ConfigurationFolderPath()};
    folders += baseFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    folders += applicationFolders();
    QStringList out;
    for (const QString& dir : folders) {
        for (const QString& d : desktops)
            out.append(dir + u'/' + d + QStringLiteral("-mimeapps.list"));
        out.append(dir + QStringLiteral("/mimeapps.list"));
    }
    // The first of equal paths is kept, so the precedence does not change.
    out.removeDuplicates();
    return out;
}

} // namespace launch

QString LaunchServicesDefaultHandlerForURLSchemeMBS(const QString& urlScheme)
{
    static const QRegularExpression schemeSyntax(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*")));
    // Only the bare scheme is accepted: "mailto" passes, while "mailto:" gives an empty result.
    if (!schemeSyntax.match(urlScheme).hasMatch())
        return QString();
    // Lower case here matches the lowered keys in entries, so "HTTP" looks for
    // x-scheme-handler/http.
    const QString type = QStringLiteral("x-scheme-handler/") + urlScheme.toLower();
    const QString defaults = QStringLiteral("Default Applications");
    const QString added = QStringLiteral("Added Associations");
    const QString removedGroup = QStringLiteral("Removed Associations");

    // All lists are read before the search, because a default in the least important file still
    // goes before an added association in the most important one.
    QList<QHash<QString, Group>> lists;
    for (const QString& file : launch::mimeappsFiles())
        lists.append(readGroups(file, {defaults, added, removedGroup}));

    // MIME types are compared without regard to case.
    auto entries = [&type](const Group& g) {
        for (auto it = g.begin(); it != g.end(); ++it) {
            if (it.key().toLower() == type)
                return listValue(it.value());
        }
        return QStringList();
    };

    // 1. The first installed default, file by file.
    for (const auto& groups : lists) {
        // Removed associations are not consulted for defaults. An id whose application is not
        // installed is passed over, and the next one is tried.
        for (const QString& id : entries(groups.value(defaults))) {
            if (installed(id))
                return id;
        }
    }
    // 2. Added associations, less those removed by the same or a more important file.
    QSet<QString> removed;
    for (const auto& groups : lists) {
        // Removals join the set before the same file's additions are tried, and they stay for the
        // files after it. If the first file removes x.desktop and the second adds it, it is
        // skipped; if the first adds it and the second removes it, the first wins.
        for (const QString& id : entries(groups.value(removedGroup)))
            removed.insert(id);
        for (const QString& id : entries(groups.value(added))) {
            if (!removed.contains(id) && installed(id))
                return id;
        }
    }
    // 3. The desktop-file database of each applications folder.
    for (const QString& dir : launch::applicationFolders()) {
        const QString cache = QStringLiteral("MIME Cache");
        for (const QString& id : entries(readGroups(dir + QStringLiteral("/mimeinfo.cache"), {cache}).value(cache))) {
            // The loop above has run through every list by now, so a removal in any of them
            // applies to the databases.
            if (!removed.contains(id) && installed(id))
                return id;
        }
    }
    return QString();
}

// The lookup uses bundleID alone, taken as a desktop id such as "viewer.desktop"; the other two
// arguments have no effect. The result is null when the file is not found or its entry is not
// usable.
std::shared_ptr<DesktopApplication> LaunchServicesFindApplicationForInfoMBS(
    const QString&, const QString& bundleID, const QString&)
{
    const QString path = desktopFilePath(bundleID);
    if (path.isEmpty() || !readEntry(path).usable)
        return nullptr;
    return std::make_shared<DesktopApplication>(path);
}

bool DesktopApplication::Exists() const
{
    return QFileInfo(m_path).isFile();
}

bool DesktopApplication::Launch(bool) const
{
    // The file may have changed since the lookup, so it is read afresh. Launch can therefore
    // return false while Exists still gives true, for instance once the entry is marked Hidden.
    const DesktopEntry entry = readEntry(m_path);
    if (!entry.usable)
        return false;
    QStringList arguments = entry.arguments;
    const QString program = arguments.takeFirst();
    // When this hook is set it takes the place of the process start, and it is not given the
    // entry's working folder.
    if (rb::outside().launch)
        return rb::outside().launch(program, arguments);
    // With an empty folder the new process starts in this program's current directory, so a
    // missing or wrong Path does not stop the launch.
    const QString folder = QFileInfo(entry.workingFolder).isDir() ? entry.workingFolder : QString();
    return QProcess::startDetached(program, arguments, folder);
}
