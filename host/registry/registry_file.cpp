#include "registry_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "file_attributes.h"
#include "failure.h"
#include "temporary_file.h"

namespace host {

namespace {

const char kChangedWhileRead[] = "another program changed the file while it was read; nothing was changed";
const char kCannotRead[] = "cannot read";
constexpr std::size_t kPiece = std::size_t(1) << 20;

bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string Directory(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to where it ends, a file that need not
// exist yet; a relative link is taken from the folder that holds it. Where
// it ends in something that is neither a file nor a folder, kind is set.
std::string FollowLinks(const std::string &path, mode_t &kind)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat link;
        const bool found = lstat(current.c_str(), &link) == 0;
        if (!found && errno != ENOENT)
            ThrowSystemError("cannot open");
        kind = found ? link.st_mode & S_IFMT : S_IFREG;
        if (!found || !S_ISLNK(link.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0)
            ThrowSystemError("cannot follow the symbolic link", current);
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : Directory(current) + "/" + target;
    }
    ThrowSystemError("cannot open", {}, ELOOP);
}

// No call here is retried on EINTR: no signal handler of the run returns.
void WriteAll(const TemporaryFile &file, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = write(file.fd(), data.data(), data.size());
        if (n <= 0)
            ThrowSystemError("cannot write", file.path(), n == 0 ? EIO : errno);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads up to size bytes at offset, fewer only where the file ends.
std::size_t ReadAt(int fd, char *buffer, std::size_t size, std::uint64_t offset)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0)
            ThrowSystemError(kCannotRead);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

struct stat StatusOf(int fd)
{
    struct stat held;
    if (fstat(fd, &held) != 0)
        ThrowSystemError(kCannotRead);
    return held;
}

// The status of what path names now; false where it names nothing.
bool StatusOf(const std::string &path, struct stat &now)
{
    if (stat(path.c_str(), &now) == 0)
        return true;
    if (errno != ENOENT)
        ThrowSystemError(kCannotRead);
    return false;
}

Failure WhyNotWritable(int fd, int error)
{
    int flags = 0;
    if (error == EPERM && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        if (flags & FS_IMMUTABLE_FL)
            return Failure("the file is immutable (chattr -i lifts that)");
        if (flags & FS_APPEND_FL)
            return Failure("the file is append-only (chattr -a lifts that)");
    }
    if (error == EACCES)
        return Failure("the file is read-only");
    if (error == EROFS)
        return Failure("the file system is read-only");
    return Failure("cannot write the file", {}, error);
}

}  // namespace

std::optional<Failure> RegistryFile::load()
{
    try {
        openLocked();
        if (fd_ >= 0)
            read();
        else  // no file yet
            registry_ = std::make_unique<Registry>(0, MemoryAllowed(0));
        return std::nullopt;
    } catch (Failure &failure) {
        failure.outcome = Outcome::kNothingChanged;
        return std::move(failure);
    } catch (const std::bad_alloc &failure) {
        return RanShort(Outcome::kNothingChanged, failure);
    }
}

RegistryFile::~RegistryFile()
{
    if (fd_ >= 0)
        close(fd_);
}

// Another run may rename a new file over the path while we wait for the lock;
// the lock then belongs to a file that is gone, so open the path again.
void RegistryFile::openLocked()
{
    for (;;) {
        // A FIFO or a device may make an open wait: it is refused unopened,
        // and the open waits for nothing in case one takes the file's place.
        mode_t kind;
        target_ = FollowLinks(path_, kind);
        if (kind != S_IFREG && kind != S_IFDIR)
            throw Failure("not a regular file");
        fd_ = open(target_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        writeError_ = fd_ < 0 ? errno : 0;
        // Files that cannot be written can still be read; only a save fails.
        if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            fd_ = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT)
            return;
        if (fd_ < 0)
            ThrowSystemError("cannot open");
        if (!S_ISREG(StatusOf(fd_).st_mode))
            throw Failure("not a regular file");
        if (flock(fd_, LOCK_EX) != 0)
            ThrowSystemError("cannot lock");

        asRead_ = StatusOf(fd_);
        struct stat now;
        if (StatusOf(path_, now) && now.st_dev == asRead_.st_dev && now.st_ino == asRead_.st_ino) {
            // A file marked read-only is not written, even where the user (root) may.
            if (writeError_ == 0 && (asRead_.st_mode & 0222) == 0)
                writeError_ = EACCES;
            return;
        }
        close(fd_);
        fd_ = -1;
    }
}

// Reads the whole file, each piece checked as it comes, so that a file that
// is no registry text is refused after its first bad line, not its last.
void RegistryFile::read()
{
    const std::uint64_t size = static_cast<std::uint64_t>(asRead_.st_size);
    if (size > kLargestFile)
        throw Failure("the file is " + std::to_string(size) + " bytes; a registry file may have " +
                      std::to_string(kLargestFile) + " (1 GiB) at most");
    const double allowed = allowance_ * static_cast<double>(MemoryAllowed(static_cast<std::size_t>(size)));
    RegTextReader reader(static_cast<std::size_t>(size),
                         allowed < 0x1p62 ? static_cast<std::size_t>(allowed) : std::size_t(1) << 62);
    while (reader.room() > 0) {
        const std::size_t piece = std::min(reader.room(), kPiece);
        const std::size_t got = ReadAt(fd_, reader.space(piece), piece, size - reader.room());
        if (got == 0)
            throw Failure(kChangedWhileRead);  // cut short
        reader.add(got);
    }
    char more;
    if (ReadAt(fd_, &more, 1, size) != 0 || changeSinceRead(false))
        throw Failure(kChangedWhileRead);
    registry_ = reader.finish();
}

// Other programs may ignore the lock: their writes mostly show in the size
// and times. A program can set the modification time back, not the change
// time. Writes through a shared mapping, or within the clock's last tick,
// leave size and times as they were: only the bytes tell, compared where
// bytes is true.
std::optional<Failure> RegistryFile::changeSinceRead(bool bytes) const
{
    auto replaced = [] {
        return Failure("another program changed or replaced the file while it was in use; its version is kept");
    };
    const struct stat held = StatusOf(fd_);
    struct stat now;
    if (!StatusOf(path_, now))
        return Failure("another program removed the file while it was in use");
    if (now.st_dev != asRead_.st_dev || now.st_ino != asRead_.st_ino || held.st_size != asRead_.st_size ||
        !SameTime(held.st_mtim, asRead_.st_mtim) || !SameTime(held.st_ctim, asRead_.st_ctim))
        return replaced();
    if (!bytes)
        return std::nullopt;
    const std::string_view read = registry_->text();
    constexpr std::size_t kCompared = 256 << 10;  // read again where the cache keeps it
    auto piece = std::make_unique<char[]>(kCompared);
    for (std::size_t at = 0; at <= read.size(); at += kCompared) {
        // One byte past the end too: the file must not have grown.
        const std::size_t expected = std::min(kCompared, read.size() - at);
        if (ReadAt(fd_, piece.get(), std::min(kCompared, read.size() - at + 1), at) != expected ||
            std::memcmp(piece.get(), read.data() + at, expected) != 0)
            return replaced();
    }
    return std::nullopt;
}

Failure RanShort(Outcome outcome, const std::bad_alloc &failure)
{
    if (dynamic_cast<const MemoryBoundPassed *>(&failure))
        return Failure(outcome, WouldPassTheBound("the file's"));
    return Failure(outcome, outcome == Outcome::kNothingChanged ? "not enough memory to read the file; nothing was changed"
                                                                : "the run ran out of memory");
}

// A step says what failed; what that left of the file is said here.
std::optional<Failure> RegistryFile::save()
{
    auto left = [](Outcome outcome, Failure failure) {
        failure.outcome = outcome;
        return failure;
    };
    bool renamed = false;
    try {
        if (std::optional<Failure> change = changeSinceRead(false))
            return left(Outcome::kAnotherProgramsFile, std::move(*change));
        if (writeError_ != 0)
            return left(Outcome::kNotSaved, WhyNotWritable(fd_, writeError_));
        if (const nlink_t names = StatusOf(fd_).st_nlink; names > 1)
            return left(Outcome::kNotSaved,
                        Failure("the file has " + std::to_string(names) +
                                " names (hard links), and a save would leave the others with the old text; keep one "
                                "name and make the others symbolic links to it (ln -sf)"));

        TemporaryFile temp(Directory(target_), target_.substr(target_.rfind('/') + 1));
        CopyAttributes(fd_, temp.fd());
        WriteRegText(*registry_, [&](std::string_view part) { WriteAll(temp, part); });
        if (fsync(temp.fd()) != 0)
            ThrowSystemError("cannot flush", temp.path());
        CopyFlags(fd_, temp.fd());
        if (std::optional<Failure> change = changeSinceRead(true))
            return left(Outcome::kAnotherProgramsFile, std::move(*change));
        temp.renameOver(target_);
        renamed = true;  // from here on, nothing may fail for want of memory
        temp.flushFolder();
        return std::nullopt;
    } catch (Failure &failure) {
        return left(renamed ? Outcome::kSavedNotFlushed : Outcome::kNotSaved, std::move(failure));
    } catch (const std::bad_alloc &failure) {
        return RanShort(Outcome::kNotSaved, failure);
    }
}

}  // namespace host
