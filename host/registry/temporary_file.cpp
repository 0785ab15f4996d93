#include "temporary_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"

namespace host {

namespace {

const char kSuffix[] = ".pellikor-";
const char kCannotCreate[] = "cannot create a temporary file in";
// What the six bytes that make a name unique are made of.
const char kUniqueBytes[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler may reach: the path of the live temporary file, ""
// while there is none. Changed only while those signals are blocked.
char g_live[PATH_MAX];

void RemoveAndEnd(int number)
{
    if (g_live[0])
        unlink(g_live);
    std::signal(number, SIG_DFL);
    std::raise(number);  // delivered as the handler returns
}

// Blocks the signals that end a run while it lives.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int number : kEndingSignals)
            sigaddset(&held, number);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

// Where a signal that ends the run would end it at once, it removes the
// live temporary file first; one the run's parent set to be ignored stays so.
void RemoveOnEndingSignals()
{
    for (int number : kEndingSignals) {
        struct sigaction now {};
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            std::signal(number, RemoveAndEnd);
    }
}

// Whether the file named in folder is still the one open on fd: not where
// another file or none has the name, unknown where a call fails.
enum class Named { kYes, kNo, kUnknown };
Named StillNamed(int folder, const char *name, int fd)
{
    struct stat named, open;
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Named::kNo : Named::kUnknown;
    if (fstat(fd, &open) != 0)
        return Named::kUnknown;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino ? Named::kYes : Named::kNo;
}

// Removes the files named prefix and six bytes made unique that no live
// run holds: those that runs killed while saving left behind.
void RemoveLeftovers(const std::string &folderPath, const std::string &prefix)
{
    DIR *folder = opendir(folderPath.c_str());
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of(kUniqueBytes, prefix.size()) != std::string::npos)
            continue;
        const int fd = openat(dirfd(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat file;
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillNamed(dirfd(folder), name.c_str(), fd) == Named::kYes)
            unlinkat(dirfd(folder), name.c_str(), 0);
        ::close(fd);
    }
    closedir(folder);
}

}  // namespace

// Delegated, so that what the body opened is closed by the destructor when
// the body throws.
TemporaryFile::TemporaryFile(std::string folderPath, const std::string &name) : TemporaryFile()
{
    folderPath_ = std::move(folderPath);
    const std::string &folder = folderPath_;
    // A folder the user may write but not read (mode 0300) keeps what killed
    // runs left, is not flushed, and is opened only to name files in it.
    folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderReadable_ = folder_ >= 0;
    if (folder_ < 0 && errno == EACCES)
        folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        ThrowSystemError("cannot open the folder", folder);
    // Cut short so that a file with a name of any length can be saved, and
    // no file outside the pattern is touched: the dot, the suffix and six
    // unique bytes must fit too.
    const long longest = fpathconf(folder_, _PC_NAME_MAX);
    const std::size_t room = (longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX) - 1 - (sizeof kSuffix - 1) - 6;
    const std::string prefix = "." + name.substr(0, room) + kSuffix;
    RemoveLeftovers(folder, prefix);
    const std::string pattern = folder + "/" + prefix + "XXXXXX";
    if (pattern.size() >= sizeof g_live)
        ThrowSystemError(kCannotCreate, folder, ENAMETOOLONG);
    // Another run's clearing may take it between its making and its
    // locking: then it is made anew, a few times at most.
    for (int tries = 0; tries < 8; ++tries) {
        path_ = pattern;
        SignalsHeld held;
        fd_ = mkstemp(path_.data());
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            ThrowSystemError(kCannotCreate, folder);
        const char *const inFolder = path_.c_str() + folder.size() + 1;
        const Named named = StillNamed(folder_, inFolder, fd_);
        if (named == Named::kYes) {
            std::strcpy(g_live, path_.c_str());
            RemoveOnEndingSignals();
            return;
        }
        if (named == Named::kUnknown)  // then the name is still the run's own
            unlinkat(folder_, inFolder, 0);
        ::close(fd_);
        fd_ = -1;
    }
    ThrowSystemError(kCannotCreate, folder, EAGAIN);
}

// Its data was flushed before it was renamed: closing it can lose nothing.
TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0) {
        SignalsHeld held;
        if (!renamed_)
            unlink(path_.c_str());
        g_live[0] = '\0';
        ::close(fd_);
    }
    if (folder_ >= 0)
        ::close(folder_);
}

void TemporaryFile::renameOver(const std::string &target)
{
    SignalsHeld held;  // once renamed, the path is no longer the run's to remove
    if (rename(path_.c_str(), target.c_str()) != 0)
        ThrowSystemError("cannot rename over the file", path_);
    renamed_ = true;
    g_live[0] = '\0';
}

// A file system that cannot flush folders at all says EINVAL. The failure
// is made of what is there already, the folder's name moved in: after the
// rename, nothing may fail for want of memory.
void TemporaryFile::flushFolder()
{
    if (folderReadable_ && fsync(folder_) != 0 && errno != EINVAL) {
        const int error = errno;
        throw Failure("cannot flush the folder", std::move(folderPath_), error);
    }
}

}  // namespace host
