#pragma once
// The framework's FolderItem: one file or folder by its absolute path, whether it exists or not,
// and the special folders the program uses.
//
// Folders of the program:
//   PreferencesFolder()  the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config),
//                        made when missing; the preference file lives directly in it.
//   ProgramFolder()      its subfolder "Lumbrel", made when missing, for the program's other files.
//   ResourcesFolder()    <folder of the executable>/Resources
//   FrameworksFolder()   <folder of the executable>/Frameworks
// The last two follow one rule in the build tree (build/) and in an installed tree
// (lib/lumbrel/); they are null when the folder is not there.
#include <QString>
#include <memory>

namespace rb {

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>;

class FolderItem {
public:
    // An absolute path; a relative one is taken from the current folder. A trailing "/" is dropped.
    explicit FolderItem(const QString& path);

    // The absolute path, as the system writes it (the same text serves as shell path: it is
    // never handed to a shell).
    QString NativePath() const { return m_path; }
    QString ShellPath() const { return m_path; }
    QString AbsolutePath() const { return m_path; }
    // The last component of the path.
    QString Name() const;
    // The name as shown to the user: the file name as it is.
    QString DisplayName() const { return Name(); }

    bool Exists() const;
    bool Directory() const;
    // Size in bytes of a file; 0 for a folder or a missing item.
    qint64 Length() const;

    // The item called name inside this folder. Name is one path component: a name that is empty,
    // "." or "..", or that holds a "/", gives null, so a name can never lead out of the folder.
    FolderItemPtr Child(const QString& name) const;
    // The folder that holds this item; null for the root folder.
    FolderItemPtr Parent() const;

    // Makes this folder (and any missing folders above it). True when it exists afterwards.
    bool CreateAsFolder() const;
    // Removes the file or the empty folder. True when it is gone afterwards.
    bool Delete() const;

private:
    QString m_path;
};

// A FolderItem for a path (GetFolderItem); null for an empty path.
FolderItemPtr GetFolderItem(const QString& path);

// The configuration folder's path by the XDG rule, without making it.
QString ConfigurationFolderPath();
FolderItemPtr PreferencesFolder();
FolderItemPtr ProgramFolder();
FolderItemPtr ResourcesFolder();
FolderItemPtr FrameworksFolder();
// The running executable (App.ExecutableFile); its DisplayName is the executable's file name.
FolderItemPtr ExecutableFile();

// The name of the program's own subfolder of the Preferences folder.
inline constexpr const char* kProgramFolderName = "Lumbrel";

} // namespace rb
