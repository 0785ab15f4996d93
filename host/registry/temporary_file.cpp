#include "temporary_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system_reason.h"

namespace host {

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler may reach: the path of the live temporary file, ""
// while there is none. Changed only while those signals are blocked.
char g_live[PATH_MAX];

void RemoveAndEnd(int signal)
{
    if (g_live[0])
        unlink(g_live);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    raise(signal);  // delivered as the handler returns
}

// Blocks the signals that end a run while it lives.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kEndingSignals)
            sigaddset(&held, signal);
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
    for (int signal : kEndingSignals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction remove {};
        remove.sa_handler = RemoveAndEnd;
        sigemptyset(&remove.sa_mask);
        sigaction(signal, &remove, nullptr);
    }
}

// Whether the file named in folder is still the one open on fd.
bool StillNamed(int folder, const char *name, int fd)
{
    struct stat named, open;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Removes the files of the pattern (its last six bytes made unique) that no
// live run holds: those that runs killed while saving left behind.
void RemoveLeftovers(const std::string &pattern)
{
    const std::size_t slash = pattern.rfind('/');
    const std::string folderPath = pattern.substr(0, slash);
    const std::string prefix = pattern.substr(slash + 1, pattern.size() - slash - 1 - 6);
    DIR *folder = opendir(folderPath.c_str());
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool unique = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            unique = unique && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z') ||
                                (name[i] >= 'A' && name[i] <= 'Z'));
        if (!unique)
            continue;
        const int fd = openat(dirfd(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat file;
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillNamed(dirfd(folder), name.c_str(), fd))
            unlinkat(dirfd(folder), name.c_str(), 0);
        ::close(fd);
    }
    closedir(folder);
}

}  // namespace

// Delegated, so that a file the body made is removed by the destructor
// when the body throws.
TemporaryFile::TemporaryFile(std::string pattern) : TemporaryFile()
{
    const std::string cannotCreate = "cannot create a temporary file in " + pattern.substr(0, pattern.rfind('/'));
    RemoveLeftovers(pattern);
    if (pattern.size() >= sizeof g_live)
        throw SystemError(cannotCreate, ENAMETOOLONG);
    // Another run's clearing may take it between its making and its
    // locking: then it is made anew, a few times at most.
    for (int tries = 0; tries < 8; ++tries) {
        path_ = pattern;
        SignalsHeld held;
        fd_ = mkstemp(path_.data());
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw SystemError(cannotCreate);
        if (StillNamed(AT_FDCWD, path_.c_str(), fd_)) {
            std::strcpy(g_live, path_.c_str());
            RemoveOnEndingSignals();
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    throw SystemError(cannotCreate, EAGAIN);
}

// Its data was flushed before it was renamed: closing it can lose nothing.
TemporaryFile::~TemporaryFile()
{
    if (fd_ < 0)
        return;
    SignalsHeld held;
    if (!renamed_)
        unlink(path_.c_str());
    g_live[0] = '\0';
    ::close(fd_);
}

bool TemporaryFile::renameOver(const std::string &target, bool replace)
{
    SignalsHeld held;  // once renamed, the path is no longer the run's to remove
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
        if (!replace && errno == EEXIST)
            return false;
        throw SystemError("cannot rename over the file " + path_);
    }
    renamed_ = true;
    g_live[0] = '\0';
    return true;
}

}  // namespace host
