/*
 * Wraps one cleaned absolute path and asks the file system anew at each call, so an item stays
 * usable while its file comes and goes. The special folders are built from such items:
 * ProgramFolder is a child of PreferencesFolder, and both make their folder and give null when
 * that fails. The folders beside the executable are only looked up.
 */
#include "core/FolderItem.h"
#include "core/SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rb {

namespace {

// An empty path stays empty, which the methods treat as no item; otherwise it would turn into the
// current folder. Dots are resolved in the text alone, without following links: "a/../b" in /tmp
// gives /tmp/b even when there is no a.
QString cleanAbsolute(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
}

// Makes a folder, readable by its owner only when it is new (the configuration folder holds
// the enciphered passwords).
bool makeFolder(const QString& path)
{
    return safefile::MakeOwnerOnlyFolder(QFile::encodeName(path).constData());
}

FolderItemPtr besideExecutable(const char* name)
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        return nullptr;
    auto f = std::make_shared<FolderItem>(dir + QLatin1Char('/') + QLatin1String(name));
    return f->Directory() ? f : nullptr;
}

} // namespace

FolderItem::FolderItem(const QString& path) : m_path(cleanAbsolute(path)) {}

QString FolderItem::Name() const
{
    // The root is the one path that ends in a slash; the line below would give it an empty name.
    if (m_path == QLatin1String("/"))
        return m_path;
    return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool FolderItem::Exists() const { return !m_path.isEmpty() && QFileInfo::exists(m_path); }
bool FolderItem::Directory() const { return !m_path.isEmpty() && QFileInfo(m_path).isDir(); }

qint64 FolderItem::Length() const
{
    const QFileInfo fi(m_path);
    return fi.isFile() ? fi.size() : 0;
}

FolderItemPtr FolderItem::Child(const QString& name) const
{
    // A zero character is refused as well, because system calls end a path there and would see a
    // shorter name.
    if (m_path.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return nullptr;
    // Under the root no second slash is added: "/" and "etc" give "/etc".
    const QString base = m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/');
    return std::make_shared<FolderItem>(base + name);
}

FolderItemPtr FolderItem::Parent() const
{
    if (m_path.isEmpty() || m_path == QLatin1String("/"))
        return nullptr;
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    // For "/etc" the slash is at 0, and left(0) would give an empty path instead of the root.
    return std::make_shared<FolderItem>(slash <= 0 ? QStringLiteral("/") : m_path.left(slash));
}

bool FolderItem::CreateAsFolder() const { return !m_path.isEmpty() && makeFolder(m_path); }

bool FolderItem::Delete() const
{
    const QFileInfo fi(m_path);
    // exists() follows links, so a link whose target is gone counts as missing; the second test
    // makes sure that such a link is still removed.
    if (!fi.exists() && !fi.isSymLink())
        return true;
    // A link to a folder goes to QFile::remove below, which takes away the link and leaves the
    // folder. rmdir fails on a folder that is not empty, so contents are not deleted along with
    // it.
    if (fi.isDir() && !fi.isSymLink())
        return QDir().rmdir(m_path);
    return QFile::remove(m_path);
}

FolderItemPtr GetFolderItem(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    return std::make_shared<FolderItem>(path);
}

QString ConfigurationFolderPath()
{
    return QFile::decodeName(safefile::ConfigurationFolderPath().c_str());
}

FolderItemPtr PreferencesFolder()
{
    auto f = std::make_shared<FolderItem>(ConfigurationFolderPath());
    return f->CreateAsFolder() ? f : nullptr;
}

FolderItemPtr ProgramFolder()
{
    const auto prefs = PreferencesFolder();
    if (!prefs)
        return nullptr;
    auto f = prefs->Child(QLatin1String(kProgramFolderName));
    return f && f->CreateAsFolder() ? f : nullptr;
}

FolderItemPtr ResourcesFolder() { return besideExecutable("Resources"); }
FolderItemPtr FrameworksFolder() { return besideExecutable("Frameworks"); }

FolderItemPtr ExecutableFile()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? nullptr : std::make_shared<FolderItem>(path);
}

} // namespace rb
