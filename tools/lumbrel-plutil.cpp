// lumbrel-plutil: converts a property-list file in place between the XML and the binary form.
//
//   lumbrel-plutil -convert xml1 <file>
//   lumbrel-plutil -convert binary1 <file>
//
// The file is replaced only after the converted form has been written beside it in full and
// read back; on any failure the file is left as it was, a message goes to stderr and the exit
// status is not zero. The replacement keeps the file's permission bits.
//
// Limits: a file is read up to kMaxInput bytes. Before libplist builds anything, the file's
// structure is measured: a binary property list may refer to one object from many places, so a
// few hundred bytes can stand for billions of nodes; the measure counts what the tree would be
// once every reference is followed (nodes, depth, and a bound on the size of its XML text) in
// one pass over the objects, and refuses a file past kMaxNodes, kMaxDepth or kMaxOutput. The
// converted form itself may not be larger than kMaxOutput either.
#include "PlistConvert.h"
#include "core/SafeFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using plistlimits::kMaxInput;

int fail(const std::string& message)
{
    std::fprintf(stderr, "lumbrel-plutil: %s\n", message.c_str());
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: lumbrel-plutil -convert xml1|binary1 <file>\n");
    return 2;
}

bool readFile(const std::string& path, std::string* out, struct stat* st, std::string* why)
{
    const safefile::OpenedFile opened = safefile::OpenForReading(path.c_str(), {});
    if (opened.problem == safefile::OpenedFile::CannotOpen) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (opened.problem != safefile::OpenedFile::None) {
        *why = path + " is not a regular file";
        return false;
    }
    const int fd = opened.fd;
    *st = opened.info;
    out->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buf, size_t(n));
        if (out->size() > kMaxInput) {
            ::close(fd);
            *why = path + " is too large";
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "-convert") != 0)
        return usage();
    const std::string format = argv[2];
    const std::string path = argv[3];
    const bool toBinary = format == "binary1";
    if (!toBinary && format != "xml1")
        return usage();

    std::string input;
    struct stat st {};
    std::string why;
    if (!readFile(path, &input, &st, &why))
        return fail(why);
    std::string converted;
    if (!plistconvert::convert(input, toBinary, &converted, &why))
        return fail(path + ": " + why);

    // Written beside the file, then renamed over it, with the file's permission bits.
    if (!safefile::ReplaceAtomically(path.c_str(), converted.data(), converted.size(), st.st_mode & 07777))
        return fail("cannot replace " + path + " with its converted form: " + std::strerror(errno));
    return 0;
}
