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
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes.h"
#include "system_reason.h"
#include "temporary_file.h"

namespace host {

namespace {

const char kTemporarySuffix[] = ".pellikor-XXXXXX";
const char kChangedWhileRead[] = ": another program changed the file while it was read; nothing was changed";
constexpr std::size_t kPiece = std::size_t(1) << 20;

long long Nanoseconds(const struct timespec &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string Directory(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// Follows a chain of symbolic links to where it ends, a file that need not
// exist yet; a relative link is taken from the folder that holds it.
std::string FollowLinks(const std::string &path)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0)
            throw LoadError(path + ": cannot follow the symbolic link " + current + ": " + Reason());
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : Directory(current) + "/" + target;
    }
    throw LoadError(path + ": cannot open: " + Reason(ELOOP));
}

// Writes all of data, or sets errno and returns false.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to size bytes at offset, fewer only where the file ends; -1
// with errno set when it cannot.
ssize_t ReadAt(int fd, char *buffer, std::size_t size, std::uint64_t offset)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Temporary files are named .NAME.pellikor-XXXXXX, NAME cut short where the
// whole would be longer than the folder allows, so that a file with a name
// of any length can be saved and no file outside the pattern is touched.
std::string TemporaryPattern(const std::string &path)
{
    const std::string folder = Directory(path);
    long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t room = (longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX) - 1 -
                             (sizeof kTemporarySuffix - 1);
    return folder + "/." + BaseName(path).substr(0, room) + kTemporarySuffix;
}

}  // namespace

RegistryFile::RegistryFile(std::string path) : path_(std::move(path))
{
    openLocked();
    if (fd_ < 0)
        return;  // no file yet: an empty registry
    try {
        read();
    } catch (const RegFileError &e) {
        const std::string where = e.line() > 0 ? ":" + std::to_string(e.line()) : "";
        throw LoadError(path_ + where + ": " + e.what());
    } catch (const std::bad_alloc &) {
        throw LoadError(path_ + ": not enough memory to read the file; nothing was changed");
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
        target_ = FollowLinks(path_);
        fd_ = open(target_.c_str(), O_RDWR | O_CLOEXEC);
        writeError_ = fd_ < 0 ? errno : 0;
        // Files that cannot be written can still be read; only a save fails.
        if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            fd_ = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT)
            return;
        if (fd_ < 0)
            throw LoadError(path_ + ": cannot open: " + Reason());

        struct stat held;
        if (fstat(fd_, &held) != 0)
            throw LoadError(path_ + ": cannot read: " + Reason());
        if (!S_ISREG(held.st_mode))
            throw LoadError(path_ + ": not a regular file");
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR)
                throw LoadError(path_ + ": cannot lock: " + Reason());

        struct stat now;
        if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            // A file marked read-only is not written, even where the user (root) may.
            if (writeError_ == 0 && (held.st_mode & 0222) == 0)
                writeError_ = EACCES;
            device_ = held.st_dev;
            inode_ = held.st_ino;
            size_ = held.st_size;
            modified_ = Nanoseconds(held.st_mtim);
            statusChanged_ = Nanoseconds(held.st_ctim);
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
    if (static_cast<std::uint64_t>(size_) > kLargestFile)
        throw LoadError(path_ + ": the file is " + std::to_string(size_) + " bytes; a registry file may have " +
                        std::to_string(kLargestFile) + " (1 GiB) at most");
    RegTextReader reader(static_cast<std::size_t>(size_));
    while (reader.room() > 0) {
        const ssize_t got = ReadAt(fd_, reader.space(), std::min(reader.room(), kPiece),
                                   static_cast<std::uint64_t>(size_) - reader.room());
        if (got < 0)
            throw LoadError(path_ + ": cannot read: " + Reason());
        if (got == 0)
            throw LoadError(path_ + kChangedWhileRead);  // cut short
        reader.add(static_cast<std::size_t>(got));
    }
    char more;
    if (ReadAt(fd_, &more, 1, static_cast<std::uint64_t>(size_)) != 0 || !sameFileAsRead())
        throw LoadError(path_ + kChangedWhileRead);
    text_ = reader.finish();
}

// Other programs may ignore the lock: their writes mostly show in the size
// and times. A program can set the modification time back, not the change
// time.
bool RegistryFile::sameFileAsRead() const
{
    struct stat held, now;
    return fstat(fd_, &held) == 0 && stat(path_.c_str(), &now) == 0 && now.st_dev == device_ &&
           now.st_ino == inode_ && held.st_size == size_ && Nanoseconds(held.st_mtim) == modified_ &&
           Nanoseconds(held.st_ctim) == statusChanged_;
}

// Writes through a shared mapping, or within the clock's last tick, leave
// size and times as they were: only the bytes tell.
bool RegistryFile::holdsWhatWasRead() const
{
    if (!sameFileAsRead())
        return false;
    const std::string_view read = text_.text();
    constexpr std::size_t kCompared = 256 << 10;  // read again where the cache keeps it
    auto piece = std::make_unique<char[]>(kCompared);
    for (std::size_t at = 0; at <= read.size(); at += kCompared) {
        // One byte past the end too: the file must not have grown.
        const std::size_t want = std::min(kCompared, read.size() - at + 1);
        const ssize_t got = ReadAt(fd_, piece.get(), want, at);
        const std::size_t expected = std::min(kCompared, read.size() - at);
        if (got < 0 || static_cast<std::size_t>(got) != expected || std::memcmp(piece.get(), read.data() + at, expected) != 0)
            return false;
    }
    return true;
}

std::string RegistryFile::changedMeanwhile() const
{
    struct stat now;
    if (stat(path_.c_str(), &now) != 0 && errno == ENOENT)
        return ": not saved: another program removed the file while it was in use";
    return ": not saved: another program changed or replaced the file while it was in use; its version is kept";
}

std::string RegistryFile::whyNotWritable() const
{
    int flags = 0;
    if (writeError_ == EPERM && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        if (flags & FS_IMMUTABLE_FL)
            return "the file is immutable (chattr -i lifts that)";
        if (flags & FS_APPEND_FL)
            return "the file is append-only (chattr -a lifts that)";
    }
    if (writeError_ == EACCES)
        return "the file is read-only";
    if (writeError_ == EROFS)
        return "the file system is read-only";
    return "cannot write the file: " + Reason(writeError_);
}

void RegistryFile::save()
{
    const std::string unchanged = "; " + path_ + " is unchanged";
    if (fd_ >= 0) {
        if (!sameFileAsRead())
            throw SaveError(path_ + changedMeanwhile());
        if (writeError_ != 0)
            throw SaveError(path_ + ": not saved: " + whyNotWritable() + unchanged);
        // A new file renamed over one name would leave the others with the old text.
        struct stat held;
        if (fstat(fd_, &held) == 0 && held.st_nlink > 1)
            throw SaveError(path_ + ": not saved: the file has " + std::to_string(held.st_nlink) +
                            " names (hard links), and a save would leave the others with the old text; keep one "
                            "name and make the others symbolic links to it (ln -sf)" + unchanged);
    }

    const std::string folder = Directory(target_);  // made now: once renamed, nothing may fail
    TemporaryFile temp(TemporaryPattern(target_));
    const int out = temp.fd();
    if (out < 0)
        throw SaveError(path_ + ": not saved: cannot create a temporary file in " + folder + ": " + Reason() +
                        unchanged);

    // What went wrong, with the reason; made only when something does.
    std::string failed;
    auto check = [&](bool ok, const char *what) {
        if (!ok && failed.empty())
            failed = std::string(what) + " " + temp.path() + ": " + Reason();
    };
    if (fd_ >= 0)
        failed = CopyAttributes(fd_, out);
    else
        check(fchmod(out, 0644) == 0, "cannot set the permissions of");
    if (failed.empty())
        text_.write([&](std::string_view part) {
            if (failed.empty())
                check(WriteAll(out, part), "cannot write");
        });
    if (failed.empty())
        check(fsync(out) == 0, "cannot flush");
    if (failed.empty() && fd_ >= 0)
        failed = CopyFlags(fd_, out);
    if (failed.empty() && fd_ >= 0 && !holdsWhatWasRead())
        throw SaveError(path_ + changedMeanwhile());
    // A file that was not there when the run began is made only if no other
    // program made it meanwhile.
    if (failed.empty() && !temp.renameOver(target_, fd_ >= 0)) {
        if (errno == EEXIST)
            throw SaveError(path_ + ": not saved: another program made the file while the run was without it; its "
                                    "version is kept");
        check(false, "cannot rename over the file");
    }
    if (!failed.empty())
        throw SaveError(path_ + ": not saved: " + failed + unchanged);

    // The rename is durable once the directory is flushed too.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace host
