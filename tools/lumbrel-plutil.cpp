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
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using plistlimits::kMaxInput;

// Exit statuses: 1 when the file itself cannot be converted (no property list, past a limit),
// 2 for a wrong command line, 3 when the conversion could not be done now for a reason that
// says nothing about the file (it could not be opened or read, or its converted form could not
// be written: a full disk, a read-only folder). The program keeps a file it could not convert
// for the last reason.
constexpr int kRefused = 1;
constexpr int kFailedForNow = 3;

int fail(const std::string& message, int status = kRefused)
{
    std::fprintf(stderr, "lumbrel-plutil: %s\n", message.c_str());
    return status;
}

int usage()
{
    std::fprintf(stderr, "usage: lumbrel-plutil -convert xml1|binary1 <file>\n");
    return 2;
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
    switch (safefile::ReadWhole(path.c_str(), {}, kMaxInput, &input, &st)) {
    case safefile::OpenedFile::None:
        break;
    case safefile::OpenedFile::NotARegularFile:
        return fail(path + " is not a regular file");
    case safefile::OpenedFile::TooLarge:
        return fail(path + " is too large");
    default:
        return fail("cannot read " + path + ": " + std::strerror(errno), kFailedForNow);
    }
    std::string converted;
    if (!plistconvert::convert(input, toBinary, &converted, &why))
        return fail(path + ": " + why);

    // Written beside the file, then renamed over it, with the file's permission bits.
    if (!safefile::ReplaceAtomically(path.c_str(), converted.data(), converted.size(), st.st_mode & 07777))
        return fail("cannot replace " + path + " with its converted form: " + std::strerror(errno), kFailedForNow);
    return 0;
}
