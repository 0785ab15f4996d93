#include "file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "system_reason.h"

namespace host {

namespace {

std::string UserName(uid_t uid)
{
    const struct passwd *user = getpwuid(uid);
    return "user " + (user ? std::string(user->pw_name) + " (" + std::to_string(uid) + ")" : std::to_string(uid));
}

std::string GroupName(gid_t gid)
{
    const struct group *group = getgrgid(gid);
    return "group " +
           (group ? std::string(group->gr_name) + " (" + std::to_string(gid) + ")" : std::to_string(gid));
}

// The names of a file's extended attributes; none where the file system has none.
bool ListAttributes(int fd, std::vector<std::string> &names)
{
    names.clear();
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        std::string list(static_cast<std::size_t>(size), '\0');
        size = flistxattr(fd, list.data(), list.size());
        if (size < 0 && errno == ERANGE)
            continue;  // one was added meanwhile
        if (size < 0)
            return false;
        list.resize(static_cast<std::size_t>(size));
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = list.find('\0', start);
            names.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return true;
    }
}

bool ReadAttribute(int fd, const std::string &name, std::string &value)
{
    for (;;) {
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        size = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

std::string Described(const std::string &attribute)
{
    if (attribute == "system.posix_acl_access")
        return "its access control list";
    return "its extended attribute " + attribute;
}

}  // namespace

std::string CopyAttributes(int from, int to)
{
    struct stat old, fresh;
    if (fstat(from, &old) != 0 || fstat(to, &fresh) != 0)
        return "cannot read the file's owner and mode: " + Reason();

    // Owner first: a change of owner clears the set-ID bits that the mode then sets.
    if (fresh.st_uid != old.st_uid && fchown(to, old.st_uid, static_cast<gid_t>(-1)) != 0)
        return "cannot keep its owner, " + UserName(old.st_uid) + ": " + Reason();
    if (fresh.st_gid != old.st_gid && fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0)
        return "cannot keep its group, " + GroupName(old.st_gid) + ": " + Reason();

    std::vector<std::string> kept, inherited;
    if (!ListAttributes(from, kept))
        return "cannot read its extended attributes: " + Reason();
    if (!ListAttributes(to, inherited))
        return "cannot read the extended attributes of the new file: " + Reason();
    std::string value;
    for (const std::string &name : kept) {
        if (!ReadAttribute(from, name, value))
            return "cannot read " + Described(name) + ": " + Reason();
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return "cannot keep " + Described(name) + ": " + Reason();
    }
    // A folder's default access control list, say, is not the file's own.
    for (const std::string &name : inherited)
        if (std::find(kept.begin(), kept.end(), name) == kept.end() && fremovexattr(to, name.c_str()) != 0)
            return "the new file cannot lose the " + name + " that it took from the folder: " + Reason();

    if (fchmod(to, old.st_mode & 07777) != 0)
        return "cannot keep its permissions: " + Reason();
    return "";
}

std::string CopyFlags(int from, int to)
{
    int old = 0, fresh = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? "" : "cannot read its flags: " + Reason();
    if (ioctl(to, FS_IOC_GETFLAGS, &fresh) != 0)
        return "cannot read the flags of the new file: " + Reason();
    // Those a user may set; the file could not have been opened for writing
    // with the immutable or append-only flag. The rest (extents, inline
    // data and the like) are the file system's own.
    const int kept = (FS_FL_USER_MODIFIABLE | FS_NOCOMP_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL) &
                     ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    const int wanted = (fresh & ~kept) | (old & kept);
    if (wanted != fresh && ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0)
        return "cannot keep its flags (as lsattr shows them): " + Reason();
    return "";
}

}  // namespace host
