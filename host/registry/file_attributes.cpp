#include "file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "failure.h"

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

// What a call that fills a buffer gives: one call, as the system keeps no
// extended attribute, nor list of their names, larger than the buffer.
template <typename Call>
std::string Fetched(const std::string &what, Call call)
{
    std::string into(std::max(XATTR_SIZE_MAX, XATTR_LIST_MAX), '\0');
    const ssize_t size = call(into.data(), into.size());
    if (size < 0) {
        const int error = errno;  // before what is copied
        ThrowSystemError(what, {}, error);
    }
    into.resize(static_cast<std::size_t>(size));
    return into;
}

// The names of a file's extended attributes; none where the file system has none.
std::vector<std::string> AttributeNames(int fd, const std::string &whose)
{
    const std::string list = Fetched("cannot read " + whose, [fd](char *to, std::size_t size) {
        const ssize_t got = flistxattr(fd, to, size);
        return got < 0 && errno == ENOTSUP ? 0 : got;
    });
    std::vector<std::string> names;
    for (const char *name = list.c_str(); name < list.c_str() + list.size(); name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

std::string Described(const std::string &attribute)
{
    if (attribute == "system.posix_acl_access")
        return "its access control list";
    return "its extended attribute " + attribute;
}

}  // namespace

void CopyAttributes(int from, int to)
{
    struct stat old, fresh;
    if (fstat(from, &old) != 0 || fstat(to, &fresh) != 0)
        ThrowSystemError("cannot read the file's owner and mode");

    // Owner first: a change of owner clears the set-ID bits that the mode
    // then sets. Where a message is built before the throw, the reason is
    // taken first: a name looked up, or any allocation, may set errno anew.
    if (fresh.st_uid != old.st_uid && fchown(to, old.st_uid, static_cast<gid_t>(-1)) != 0) {
        const int error = errno;
        ThrowSystemError("cannot keep its owner,", UserName(old.st_uid), error);
    }
    if (fresh.st_gid != old.st_gid && fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
        const int error = errno;
        ThrowSystemError("cannot keep its group,", GroupName(old.st_gid), error);
    }

    const std::vector<std::string> kept = AttributeNames(from, "its extended attributes");
    const std::vector<std::string> inherited = AttributeNames(to, "the extended attributes of the new file");
    for (const std::string &name : kept) {
        const std::string value = Fetched("cannot read " + Described(name), [&](char *into, std::size_t size) {
            return fgetxattr(from, name.c_str(), into, size);
        });
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            const int error = errno;
            ThrowSystemError("cannot keep", Described(name), error);
        }
    }
    // A folder's default access control list, say, is not the file's own.
    for (const std::string &name : inherited) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end() && fremovexattr(to, name.c_str()) != 0) {
            const int error = errno;
            ThrowSystemError("the new file cannot lose the " + name + " that it took from the folder", {}, error);
        }
    }

    if (fchmod(to, old.st_mode & 07777) != 0)
        ThrowSystemError("cannot keep its permissions");
}

void CopyFlags(int from, int to)
{
    int old = 0, fresh = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &old) != 0) {
        if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL)
            return;  // the file system keeps none
        ThrowSystemError("cannot read its flags");
    }
    if (ioctl(to, FS_IOC_GETFLAGS, &fresh) != 0)
        ThrowSystemError("cannot read the flags of the new file");
    // Those a user may set; the file could not have been opened for writing
    // with the immutable or append-only flag. The rest (extents, inline
    // data and the like) are the file system's own.
    const int kept = (FS_FL_USER_MODIFIABLE | FS_NOCOMP_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL) &
                     ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    const int wanted = (fresh & ~kept) | (old & kept);
    if (wanted != fresh && ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0)
        ThrowSystemError("cannot keep its flags (as lsattr shows them)");
}

}  // namespace host
