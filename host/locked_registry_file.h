// The locked registry file behind the host registry: read under an exclusive
// lock that is held until the process ends, and replaced atomically when
// saved, so that runs at once never lose each other's writes and a failed
// save loses nothing.
#ifndef PELLIKOR_HOST_LOCKED_REGISTRY_FILE_H
#define PELLIKOR_HOST_LOCKED_REGISTRY_FILE_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "key_tree.h"

namespace host {

// The file could not be read or is not REGEDIT4; what() names file and line.
class LoadError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file could not be replaced; it stays as it was.
class SaveError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RegistryFile {
public:
    // A missing file is an empty registry; a symbolic link stands for the
    // file it leads to. Throws LoadError.
    explicit RegistryFile(std::string path);
    ~RegistryFile();
    RegistryFile(const RegistryFile &) = delete;
    RegistryFile &operator=(const RegistryFile &) = delete;

    Registry &registry() { return registry_; }
    const std::string &path() const { return path_; }

    // Writes a temporary file beside it (.NAME.pellikor-XXXXXX) with the
    // file's owner, group, mode and extended attributes, the unchanged text
    // copied from the file itself, flushes it and renames it over the file.
    // Throws SaveError.
    void save();

private:
    class Text;
    void openLocked();
    std::size_t readAt(std::uint64_t offset, char *buffer, std::size_t size);
    bool changedSinceRead() const;
    std::string whyNotWritable() const;

    std::string path_;    // as given, for messages
    std::string target_;  // the file itself, past any symbolic links
    int fd_ = -1;
    int writeError_ = 0;  // why the file opened read-only
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    long long modified_ = 0;       // nanoseconds
    long long statusChanged_ = 0;  // nanoseconds; no program can set it back
    bool loaded_ = false;  // checked whole: a read that fails from now on fails the save, not the load
    Registry registry_;
};

}  // namespace host

#endif
