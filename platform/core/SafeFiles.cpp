/*
 * Puts bytes in a new hidden file beside the target, syncs it, and only then gives it the target's
 * name by rename, swap or hard link, so a reader of that name meets whole content. The writing
 * functions share the helpers that make, fill and remove that file and sync the folder. Reading
 * runs the other way: open first, check the open descriptor, then read up to a limit. Nothing is
 * kept between calls; results travel in return values, out-parameters and errno, which is saved
 * around clean-up calls that could overwrite it.
 */
#include "core/SafeFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace safefile {

namespace {

// Works on the text alone: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string folderOf(const char* path)
{
    const std::string p(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string nameOf(const char* path)
{
    const std::string p(path);
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A new file beside path, mode 0600, named ".<name>.XXXXXX"; its name is written back.
int makeTemporaryBeside(const char* path, std::string* name)
{
    *name = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    // mkostemp writes the chosen letters over the X's, so it needs the string's own buffer. The
    // file must share the target's folder, because rename and link do not cross file systems.
    return ::mkostemp(name->data(), O_CLOEXEC);
}

void syncFolder(const std::string& folder)
{
    // A rename changes the folder, not the file, so syncing the file alone would not put the new
    // name on disk. The outcome is not reported, as the name has already changed by then.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes, syncs and closes a new file; on failure it is removed and errno tells why.
bool fillAndClose(int fd, const std::string& name, const void* data, std::size_t size)
{
    // The sync runs only after every byte was written, so errno belongs to the first step that
    // failed.
    const bool written = WriteAll(fd, data, size) && ::fsync(fd) == 0;
    int err = errno;
    const bool closed = ::close(fd) == 0;
    // An error from close counts only when nothing failed before it; otherwise the earlier cause
    // is kept.
    if (written && !closed)
        err = errno;
    if (written && closed)
        return true;
    ::unlink(name.c_str());
    errno = err;
    return false;
}

// Makes the missing folders above path, with the usual mode.
bool makeParents(const char* path)
{
    // Recurses upwards until a folder exists, then makes folders on the way back down: for
    // "/a/b/c" with only "/a" present, it makes "/a/b" and leaves "c" to the caller.
    const std::string parent = folderOf(path);
    if (parent == "/" || parent == "." || parent == path)
        return true;
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (!makeParents(parent.c_str()))
        return false;
    // EEXIST is success here: another process may have made the folder since the stat above.
    return ::mkdir(parent.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string cleanPath(std::string p)
{
    // Collapses repeated slashes and drops a trailing one, as a cleaned path has them.
    std::string out;
    for (const char c : p)
        if (!(c == '/' && !out.empty() && out.back() == '/'))
            out.push_back(c);
    // The size test keeps the root folder "/" from becoming empty.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

std::string ConfigurationFolderPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return cleanPath(config);
    const char* home = std::getenv("HOME");
    // With HOME as "/" the joined text is "//.config", which cleanPath turns into "/.config".
    return cleanPath(std::string(home && home[0] ? home : "/") + "/.config");
}

bool MakeOwnerOnlyFolder(const char* path)
{
    struct stat st {};
    // A folder that already exists is accepted with the mode it has; only a new one gets its mode
    // set.
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (!makeParents(path))
        return false;
    // If another process made it first, a folder is accepted as it stands. The chmod after a
    // successful mkdir restores owner bits that the umask may have removed.
    if (::mkdir(path, S_IRWXU) != 0)
        return errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    ::chmod(path, S_IRWXU);
    return true;
}

bool IsOwnPrivateFolder(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    // Reading by others is allowed, only writing is not: 0755 passes, 0775 fails on the group's
    // write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool ReplaceAtomically(const char* path, const void* data, std::size_t size, mode_t mode, std::string* replacedAt)
{
    std::string temp;
    const int fd = makeTemporaryBeside(path, &temp);
    if (fd < 0)
        return false;
    // The mode is set through the descriptor, where the umask has no say, and before the rename,
    // so path never shows the new file with another mode.
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = err;
        return false;
    }
    // fillAndClose has already closed and removed the file when it fails, so there is nothing left
    // to clean up here.
    if (!fillAndClose(fd, temp, data, size))
        return false;
    // After success temp must not be removed: if the two files were swapped, that name now holds
    // the old file and is what replacedAt reports.
    if (!RenameOver(temp.c_str(), path, replacedAt)) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        return false;
    }
    return true;
}

bool RenameOver(const char* from, const char* to, std::string* replacedAt)
{
    if (!replacedAt) {
        if (::rename(from, to) != 0)
            return false;
        syncFolder(folderOf(to));
        return true;
    }
    replacedAt->clear();
    // Bounded: a round is lost only to a file that appears or goes at `to` meanwhile.
    for (int round = 0; round < 8; ++round) {
        struct stat st {};
        // lstat, so that a symbolic link at to is itself the thing kept, not the file it points
        // to.
        if (::lstat(to, &st) != 0) {
            if (errno != ENOENT)
                return false;
            if (RenameNoReplace(from, to)) {
                syncFolder(folderOf(to));
                return true;
            }
            if (errno == EEXIST)
                continue; // something appeared: swap with it
            return false;
        }
        // The swap below would exchange a folder as readily as a file, so folders are turned away
        // first.
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            *replacedAt = from;
            syncFolder(folderOf(to));
            return true;
        }
        if (errno == ENOENT)
            continue; // it went meanwhile
        // These two codes mean that the kernel or file system lacks the swap; any other error is
        // final.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // No swapping on this file system: the file gets a second name before it is replaced.
        std::string kept;
        // Only the unused name is wanted: link refuses an existing one, so the empty file is
        // removed again before linking.
        const int fd = makeTemporaryBeside(to, &kept);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(kept.c_str());
        if (::link(to, kept.c_str()) != 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        // to keeps its old file until this rename replaces it; if that fails, dropping the second
        // name restores the earlier state.
        if (::rename(from, to) != 0) {
            const int err = errno;
            ::unlink(kept.c_str());
            errno = err;
            return false;
        }
        *replacedAt = kept;
        syncFolder(folderOf(to));
        return true;
    }
    errno = EAGAIN; // the name kept changing under it
    return false;
}

bool RenameNoReplace(const char* from, const char* to)
{
    // The kernel tests for the name and renames in one step, so no file can appear in between.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name just the same.
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

Created CreateOwnerOnly(const char* path, const void* data, std::size_t size)
{
    std::string temp;
    const int fd = makeTemporaryBeside(path, &temp);
    if (fd < 0)
        return Created::Failed;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (!fillAndClose(fd, temp, data, size))
        return Created::Failed;
    Created outcome = Created::New;
    // link gives the finished file its real name and fails if that name is taken. The temporary
    // name goes in either case; a new file lives on under path.
    if (::link(temp.c_str(), path) != 0)
        outcome = errno == EEXIST ? Created::Existed : Created::Failed;
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    if (outcome == Created::New)
        syncFolder(folderOf(path));
    return outcome;
}

bool MakeOwnerOnly(const char* path)
{
    struct stat st {};
    // chmod follows symbolic links, so a link is turned away here with EINVAL.
    if (::lstat(path, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return ::chmod(path, S_IRUSR | S_IWUSR) == 0;
}

bool KeepFromOthers(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IRWXG | S_IRWXO)))
        return true;
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    // Masking only removes bits: 0644 becomes 0600, and a read-only 0444 becomes 0400.
    return ::chmod(path, st.st_mode & S_IRWXU) == 0;
}

OpenedFile OpenForReading(const char* path, ReadChecks checks)
{
    OpenedFile f;
    // Not blocking, so that a pipe or a device in the file's place cannot hold the opening up;
    // a regular file reads as usual after the flag is cleared.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (checks.noFollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return f;
    // The checks look at the open descriptor rather than the path, so they concern the very file
    // that will be read.
    if (::fstat(fd, &f.info) != 0 || !S_ISREG(f.info.st_mode)) {
        f.problem = OpenedFile::NotARegularFile;
    } else if (checks.ownOnly && f.info.st_uid != ::geteuid()) {
        f.problem = OpenedFile::NotOwned;
    } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Set only once all checks have passed; from here the caller owns the descriptor and must
        // close it.
        f.fd = fd;
        f.problem = OpenedFile::None;
        return f;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return f;
}

OpenedFile::Problem ReadWhole(const char* path, ReadChecks checks, std::size_t maxSize, std::string* bytes,
                              struct stat* info)
{
    bytes->clear();
    const OpenedFile f = OpenForReading(path, checks);
    if (f.problem != OpenedFile::None)
        return f.problem;
    if (info)
        *info = f.info;
    OpenedFile::Problem problem = OpenedFile::None;
    if (std::uint64_t(f.info.st_size) > maxSize) {
        problem = OpenedFile::TooLarge;
    } else {
        // Reserved only after the size check, so an oversized file costs no memory. It is just a
        // hint: the loop reads to the end whatever the size said.
        bytes->reserve(std::size_t(f.info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = OpenedFile::ReadFailed;
                break;
            }
            if (n == 0)
                break;
            // Tested before appending, so bytes never grows past maxSize. With a limit of 100 and
            // 60 bytes held, a read of 50 is refused; exactly 100 passes.
            if (bytes->size() + std::size_t(n) > maxSize) {
                problem = OpenedFile::TooLarge;
                break;
            }
            bytes->append(buffer, std::size_t(n));
        }
    }
    const int err = errno;
    ::close(f.fd);
    if (problem != OpenedFile::None) {
        // A partly read file is never handed out.
        bytes->clear();
        bytes->shrink_to_fit();
        errno = err;
    }
    return problem;
}

bool OwnerMayWrite(const char* path)
{
    struct stat st {};
    if (::lstat(path, &st) != 0)
        return true; // there is none yet
    return (st.st_mode & S_IWUSR) != 0;
}

bool FinalTarget(const char* path, std::string* target)
{
    std::string current(path);
    // Pass number n looks at the name reached after n links, so a chain of 40 still resolves and
    // the 41st link ends in ELOOP.
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        // readlink cuts long text without an error. The one spare byte shows it: a 10-byte link
        // gets room for 11, and a full buffer means the link grew. A reported size of 0 gets 256
        // bytes.
        std::string to(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), to.data(), to.size());
        if (n < 0)
            return false;
        if (std::size_t(n) >= to.size()) { // the link changed while it was read
            errno = ELOOP;
            return false;
        }
        to.resize(std::size_t(n));
        // A relative target is joined to the link's folder without tidying: "/a/link" to "../c"
        // gives "/a/../c".
        current = !to.empty() && to[0] == '/' ? to : folderOf(current.c_str()) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken. A size of
        // 0 succeeds without a call.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace safefile
