// The core of the file work of a run of the host program, and nothing else:
// read the file whole under a lock, find its lines, write it to a temporary
// file beside it with the file's mode, flush that, check that the file still
// holds what was read, rename the copy over it and flush the folder. (A run
// also keeps owner, group, access control list, extended attributes and
// flags, and compares size and times: a few system calls more.) Beside a
// whole run it shows what the checking, the key tree and the walk add.
//   io_floor FILE
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string g_temporary;  // removed on a failure once it exists

int Fail(const std::string &what, const char *why)
{
    std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), why);
    if (!g_temporary.empty())
        unlink(g_temporary.c_str());
    return 1;
}

int FailErrno(const std::string &what)
{
    return Fail(what, std::strerror(errno));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: io_floor FILE\n");
        return 2;
    }
    const std::string path = argv[1], temporary = path + ".io-floor";
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat status;
    if (file < 0 || flock(file, LOCK_EX) != 0 || fstat(file, &status) != 0)
        return FailErrno(path);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const std::unique_ptr<char[]> text(new char[std::max<std::size_t>(size, 1)]);
    for (std::size_t have = 0; have < size;) {
        const ssize_t n = pread(file, text.get() + have, std::min<std::size_t>(std::size_t(1) << 20, size - have),
                                static_cast<off_t>(have));
        if (n < 0)
            return FailErrno("reading " + path);
        if (n == 0)
            return Fail(path, "shorter than its size");
        have += static_cast<std::size_t>(n);
    }
    long lines = 0;
    for (const char *p = text.get(); (p = static_cast<const char *>(std::memchr(p, '\n', text.get() + size - p))); ++p)
        ++lines;

    unlink(temporary.c_str());  // one a failed run left
    const int copy = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0)
        return FailErrno(temporary);
    g_temporary = temporary;
    if (fchmod(copy, status.st_mode & 07777) != 0)
        return FailErrno(temporary);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(copy, text.get() + done, size - done);
        if (n <= 0)
            return FailErrno("writing " + temporary);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(copy) != 0)
        return FailErrno("flushing " + temporary);
    // The same bytes, and not one more.
    static char piece[256 << 10];
    for (std::size_t at = 0; at <= size;) {
        const ssize_t n = pread(file, piece, std::min(sizeof piece, size - at + 1), static_cast<off_t>(at));
        if (n < 0)
            return FailErrno("reading " + path + " again");
        if (at + static_cast<std::size_t>(n) > size || (n == 0 && at < size) ||
            std::memcmp(piece, text.get() + at, static_cast<std::size_t>(n)) != 0)
            return Fail(path, "changed while it was held");
        if (n == 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0)
        return FailErrno("renaming " + temporary);
    g_temporary.clear();
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || fsync(directory) != 0)
        return FailErrno("flushing " + folder);
    std::printf("%ld lines\n", lines);
    // As the host program ends: the system takes the memory back at once.
    std::fflush(stdout);
    std::_Exit(0);
}
