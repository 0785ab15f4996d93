#include "locked_registry_file.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes.h"
#include "regedit4_text.h"

namespace host {

namespace {

const char kTemporarySuffix[] = ".pellikor-XXXXXX";
const char kChangedWhileRead[] = ": another program changed the file while it was read; nothing was changed";
const char kChangedMeanwhile[] =
    ": not saved: another program changed or replaced the file while it was in use; its version is kept";

long long Nanoseconds(const struct timespec &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string Reason()
{
    return std::strerror(errno);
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
    throw LoadError(path + ": cannot open: " + std::strerror(ELOOP));
}

// Writes all of data, or sets errno and returns false.
bool WriteAll(int fd, std::string_view data)
{
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads size bytes at offset, fewer only where the file ends; -1 with errno
// set when it cannot.
ssize_t ReadFully(int fd, char *buffer, std::size_t size, std::uint64_t offset)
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

// Writes a registry's text to a new file. The stretches that stand as they
// were read are copied from the old file in the kernel; only the lines made
// anew pass through a buffer here.
class TextWriter : public TextSink {
public:
    TextWriter(int out, int original) : out_(out), original_(original) { buffer_.reserve(kBuffer); }

    void copy(std::uint64_t offset, std::uint64_t length) override
    {
        if (!ok_)
            return;
        if (copyLength_ > 0 && copyFrom_ + copyLength_ == offset) {
            copyLength_ += length;
            return;
        }
        check(flush());
        copyFrom_ = offset;
        copyLength_ = length;
    }

    void put(std::string_view text) override
    {
        if (!ok_)
            return;
        check(copyLength_ == 0 || copyStretch());
        if (buffer_.size() + text.size() > kBuffer)
            check(ok_ && writeBuffer());
        buffer_ += text;
    }

    // Sets errno when it fails.
    bool finish()
    {
        check(ok_ && flush());
        errno = error_;
        return ok_;
    }

private:
    static constexpr std::size_t kBuffer = 1 << 16;

    void check(bool ok)
    {
        if (ok_ && !ok) {
            ok_ = false;
            error_ = errno;
        }
    }

    bool flush() { return writeBuffer() && copyStretch(); }

    bool writeBuffer()
    {
        const bool ok = WriteAll(out_, buffer_);
        buffer_.clear();
        return ok;
    }

    // Where the kernel cannot copy between these files, the stretch is read
    // and written here: it is what the file held, as the check before the
    // rename confirms.
    bool copyStretch()
    {
        auto from = static_cast<off_t>(copyFrom_);
        std::uint64_t left = copyLength_;
        copyLength_ = 0;
        while (left > 0 && kernelCopies_) {
            ssize_t n = copy_file_range(original_, &from, out_, nullptr, static_cast<std::size_t>(left), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            if (n <= 0) {  // cut short meanwhile, or no copy between these files
                kernelCopies_ = n == 0;
                break;
            }
            left -= static_cast<std::uint64_t>(n);
        }
        std::string piece;
        while (left > 0) {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBuffer)));
            const ssize_t n = ReadFully(original_, piece.data(), piece.size(), static_cast<std::uint64_t>(from));
            if (n != static_cast<ssize_t>(piece.size())) {
                if (n >= 0)  // cut short meanwhile
                    errno = EIO;
                return false;
            }
            if (!WriteAll(out_, piece))
                return false;
            from += n;
            left -= piece.size();
        }
        return true;
    }

    int out_;
    int original_;
    std::string buffer_;
    std::uint64_t copyFrom_ = 0;
    std::uint64_t copyLength_ = 0;
    bool kernelCopies_ = true;
    bool ok_ = true;
    int error_ = 0;
};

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

// The file's text, read a piece at a time while the file is held: another
// program that shortens it meanwhile must not pull pages from under the run,
// as it would from a mapping.
class RegistryFile::Text : public TextSource {
public:
    explicit Text(RegistryFile &file) : file_(file) {}
    std::size_t read(std::uint64_t offset, char *buffer, std::size_t size) override
    {
        return file_.readAt(offset, buffer, size);
    }
    std::uint64_t size() const override { return static_cast<std::uint64_t>(file_.size_); }

private:
    RegistryFile &file_;
};

RegistryFile::RegistryFile(std::string path) : path_(std::move(path))
{
    openLocked();
    if (fd_ < 0)
        return;  // no file yet: an empty registry

    try {
        registry_ = ReadRegFile(std::make_unique<Text>(*this));
    } catch (const RegFileError &e) {
        const std::string where = e.line() > 0 ? ":" + std::to_string(e.line()) : "";
        throw LoadError(path_ + where + ": " + e.what());
    }
    loaded_ = true;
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

// Reads what the file held when it was opened; whatever else it holds now
// was put there by another program.
std::size_t RegistryFile::readAt(std::uint64_t offset, char *buffer, std::size_t size)
{
    const auto held = static_cast<std::uint64_t>(size_);
    if (offset >= held)
        return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, held - offset));
    const ssize_t got = ReadFully(fd_, buffer, size, offset);
    if (got < 0 && !loaded_)
        throw LoadError(path_ + ": cannot read: " + Reason());
    if (got < 0)
        throw SaveError(path_ + ": not saved: cannot read it again: " + Reason() + "; " + path_ + " is unchanged");
    if (static_cast<std::size_t>(got) != size || changedSinceRead()) {
        if (!loaded_)
            throw LoadError(path_ + kChangedWhileRead);
        throw SaveError(path_ + kChangedMeanwhile);
    }
    return size;
}

// Other programs may ignore the lock: their writes show in the size and
// times. A program can set the modification time back, not the change time.
bool RegistryFile::changedSinceRead() const
{
    struct stat held, now;
    return fstat(fd_, &held) != 0 || stat(path_.c_str(), &now) != 0 || now.st_dev != device_ ||
           now.st_ino != inode_ || held.st_size != size_ || Nanoseconds(held.st_mtim) != modified_ ||
           Nanoseconds(held.st_ctim) != statusChanged_;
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
    return "cannot write the file: " + std::string(std::strerror(writeError_));
}

void RegistryFile::save()
{
    const std::string unchanged = "; " + path_ + " is unchanged";
    if (fd_ >= 0) {
        if (changedSinceRead())
            throw SaveError(path_ + kChangedMeanwhile);
        if (writeError_ != 0)
            throw SaveError(path_ + ": not saved: " + whyNotWritable() + unchanged);
    }

    std::string temp = TemporaryPattern(target_);
    int out = mkstemp(&temp[0]);
    if (out < 0)
        throw SaveError(path_ + ": not saved: cannot create a temporary file in " + Directory(target_) + ": " +
                        Reason() + unchanged);

    std::string failed;  // what went wrong, with the reason
    auto check = [&](bool ok, const std::string &what) {
        if (!ok && failed.empty())
            failed = what + ": " + Reason();
    };
    if (fd_ >= 0)
        failed = CopyAttributes(fd_, out);
    else
        check(fchmod(out, 0644) == 0, "cannot set the permissions of " + temp);
    if (failed.empty()) {
        TextWriter writer(out, fd_);
        try {
            WriteRegFile(registry_, writer);
        } catch (const std::exception &e) {  // the temporary file goes, as for any failed save
            failed = "cannot write " + temp + ": " + e.what();
        }
        check(writer.finish(), "cannot write " + temp);
    }
    if (failed.empty())
        check(fsync(out) == 0, "cannot flush " + temp);
    check(close(out) == 0, "cannot close " + temp);
    // Parts of it came from the file itself: a change made meanwhile by a
    // program that ignores the lock must not end up in it.
    const bool changed = failed.empty() && fd_ >= 0 && changedSinceRead();
    if (failed.empty() && !changed)
        check(rename(temp.c_str(), target_.c_str()) == 0, "cannot rename " + temp + " over it");
    if (!failed.empty() || changed) {
        unlink(temp.c_str());
        if (changed)
            throw SaveError(path_ + kChangedMeanwhile);
        throw SaveError(path_ + ": not saved: " + failed + unchanged);
    }

    // The rename is durable once the directory is flushed too.
    int dir = open(Directory(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace host
