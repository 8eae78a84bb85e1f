#pragma once
// The rules that keep the user's files safe, in one place: the configuration folder made
// owner-only, a file replaced in one step with the file and its folder on disk, a rename that
// never replaces, owner-only modes, and the checks made on a file before it is read. The
// preference document, the pass-phrase file, the converter tool and the moving aside of an
// unreadable file all go through here.
//
// No Qt: the converter tool uses it too. Paths are in the file system's encoding
// (QFile::encodeName). A function that fails returns false (or -1) with errno set.
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace safefile {

// The XDG configuration folder: $XDG_CONFIG_HOME when it is set to an absolute path, else
// $HOME/.config ("/.config" when HOME is unset or empty; the password database is not asked).
// Not made; no trailing slash.
std::string ConfigurationFolderPath();

// Makes a folder with its missing parents; the folder itself, when new, is readable by its
// owner only (mode 0700, whatever the umask). True when it is a folder afterwards.
bool MakeOwnerOnlyFolder(const char* path);

// A folder of the program's own, where it keeps a secret: true when path (a symbolic link
// followed to the folder it names) is a folder that belongs to this user and that neither its
// group nor others may write. Else false with errno: ENOENT nothing there, ENOTDIR no folder,
// EPERM another user's, EACCES writable by its group or others (or what stat gave).
bool IsOwnPrivateFolder(const char* path);

// Replaces path with the bytes in one step: they are written to a new file beside it (mode
// `mode`), synced, renamed over path, and the folder is synced, so that path holds either its
// old content or the new one, never a part. On failure path is untouched and no new file stays.
// With replacedAt, the file that stood at path at the moment of the replacement is kept under
// the name given there (see RenameOver).
bool ReplaceAtomically(const char* path, const void* data, std::size_t size, mode_t mode,
                       std::string* replacedAt = nullptr);

// Renames from over to and syncs to's folder. With replacedAt the file that to held at that
// very moment is kept, and its name given: the two are swapped in one step
// (renameat2(RENAME_EXCHANGE)), so that from's name holds it, and nothing another program puts
// at to up to then is lost. Where the file system cannot swap, to is first linked to a hidden
// name beside it and then replaced (a file put at to between the two steps is not kept; without
// hard links it fails). Empty when nothing stood at to. A folder at to is never replaced (EISDIR).
bool RenameOver(const char* from, const char* to, std::string* replacedAt = nullptr);

// Renames from to to, failing with EEXIST rather than replacing an existing to (also on file
// systems without the kernel's no-replace rename: there through a hard link).
bool RenameNoReplace(const char* from, const char* to);

// Makes path with the bytes, readable by its owner only, unless a file of that name exists: the
// bytes go to a new file beside it, which is then linked to its name (failing instead of
// replacing a file that appeared meanwhile); the folder is synced.
enum class Created { New, Existed, Failed };
Created CreateOwnerOnly(const char* path, const void* data, std::size_t size);

// A regular file (a symbolic link is not followed) becomes readable and writable by its owner
// only. False when path is no regular file or its mode cannot be changed.
bool MakeOwnerOnly(const char* path);

// A regular file of this user (links followed) that its group or others may read or write
// keeps its owner's permission bits only (a file its owner made read-only stays so). True when
// nothing had to change or it changed; false (errno) when it could not be looked at or changed,
// or is another user's (EPERM).
bool KeepFromOthers(const char* path);

// Opens a file for reading after the checks a reader makes: a regular file (a pipe in its place
// is refused without waiting for a writer), not reached through a symbolic link when noFollow,
// and owned by this user when ownOnly. `fd` is -1 when
// it was not opened or a check failed (`problem` says which); `info` is the open file's.
struct ReadChecks {
    bool noFollow = false;
    bool ownOnly = false;
};
struct OpenedFile {
    enum Problem { None, CannotOpen, NotARegularFile, NotOwned, TooLarge, ReadFailed };
    int fd = -1;
    Problem problem = CannotOpen;
    struct stat info {};
};
OpenedFile OpenForReading(const char* path, ReadChecks checks);

// Reads a whole file after the checks of OpenForReading, refusing one of more than maxSize bytes
// before reading anything (by its size) and while reading (a file that grows). The problem is
// None when *bytes holds the file; then the file is closed again. *info, when given, receives
// the opened file's status (also when it was too large).
OpenedFile::Problem ReadWhole(const char* path, ReadChecks checks, std::size_t maxSize, std::string* bytes,
                              struct stat* info = nullptr);

// The file a path finally names: symbolic links followed one by one, each relative one from
// its own folder, to the first name that is no link, whether it exists or not (a dangling link
// names the file it would point to). A file is saved there, and its working files are made
// beside it, so that a link to another file system saves like any file and stays a link.
// False (errno ELOOP) after 40 links.
bool FinalTarget(const char* path, std::string* target);

// False when something stands at path (a symbolic link is not followed) that its owner may not
// write: a file the user made read-only is neither replaced nor moved out of the way.
bool OwnerMayWrite(const char* path);

// Writes all bytes to fd, going on after interruptions.
bool WriteAll(int fd, const void* data, std::size_t size);

} // namespace safefile
