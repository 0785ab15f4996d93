// The file work that any run of the host program must do, and nothing else:
// read the file whole under a lock, find its lines, write it to a temporary
// file beside it, flush that, compare the file with what was read, and
// rename the copy over it. Beside a whole run it shows what the checking,
// the key tree and the walk add.
//   io_floor FILE
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int Fail(const std::string &what)
{
    std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: io_floor FILE\n");
        return 2;
    }
    const std::string path = argv[1], temporary = path + ".io-floor";
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat status;
    if (file < 0 || flock(file, LOCK_EX) != 0 || fstat(file, &status) != 0)
        return Fail(path);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const std::unique_ptr<char[]> text(new char[std::max<std::size_t>(size, 1)]);
    for (std::size_t have = 0; have < size;) {
        const ssize_t n = pread(file, text.get() + have, std::min<std::size_t>(std::size_t(1) << 20, size - have),
                                static_cast<off_t>(have));
        if (n <= 0)
            return Fail("reading " + path);
        have += static_cast<std::size_t>(n);
    }
    long lines = 0;
    for (const char *p = text.get(); (p = static_cast<const char *>(std::memchr(p, '\n', text.get() + size - p))); ++p)
        ++lines;

    const int copy = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0)
        return Fail(temporary);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(copy, text.get() + done, size - done);
        if (n <= 0)
            return Fail("writing " + temporary);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(copy) != 0)
        return Fail("flushing " + temporary);
    static char piece[256 << 10];
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pread(file, piece, std::min(sizeof piece, size - at), static_cast<off_t>(at));
        if (n <= 0 || std::memcmp(piece, text.get() + at, static_cast<std::size_t>(n)) != 0)
            return Fail(path + " changed while held");
        at += static_cast<std::size_t>(n);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0)
        return Fail("renaming " + temporary);
    std::printf("%ld lines\n", lines);
    // As the host program ends: the system takes the memory back at once.
    std::fflush(stdout);
    std::_Exit(0);
}
