// The registry file behind the host registry: read whole, under an exclusive
// lock held until the process ends, into a text that every later step works
// from; and replaced atomically when saved, only if it still holds exactly
// what was read, so that runs at once never lose each other's writes and a
// failed save loses nothing.
#ifndef PELLIKOR_HOST_REGISTRY_FILE_H
#define PELLIKOR_HOST_REGISTRY_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "regedit4_text.h"

namespace host {

// The file could not be read or is not REGEDIT4; what() names file and line.
class LoadError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file could not be replaced; it stays as it was.
class SaveError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No registry file is larger; a Windows 9x export is a few MB.
constexpr std::uint64_t kLargestFile = std::uint64_t(1) << 30;

class RegistryFile {
public:
    // A missing file is an empty registry; a symbolic link stands for the
    // file it leads to. Throws LoadError.
    explicit RegistryFile(std::string path);
    ~RegistryFile();
    RegistryFile(const RegistryFile &) = delete;
    RegistryFile &operator=(const RegistryFile &) = delete;

    Registry &registry() { return text_.registry(); }

    // Writes the text with the registry's changes to a temporary file beside
    // the file, with all that users keep on it, flushes it, and renames it
    // over the file if that is still the one read, with the same size, times
    // and bytes. Throws SaveError, or std::bad_alloc before the file is replaced.
    void save();

private:
    void openLocked();
    void read();
    const char *changeSinceRead(bool bytes) const;

    std::string path_;    // as given, for messages
    std::string target_;  // the file itself, past any symbolic links
    int fd_ = -1;
    int writeError_ = 0;  // why the file opened read-only
    struct stat asRead_ {};  // the file's status as it was read: device, inode, size, times
    RegText text_;
};

}  // namespace host

#endif
