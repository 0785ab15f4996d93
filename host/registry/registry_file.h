// The registry file behind the host registry: read whole, under an exclusive
// lock held until the process ends, into a text that every later step works
// from; and replaced atomically when saved, only if it still holds exactly
// what was read, so that runs at once never lose each other's writes and a
// failed save loses nothing.
#ifndef PELLIKOR_HOST_REGISTRY_FILE_H
#define PELLIKOR_HOST_REGISTRY_FILE_H

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "regedit4_text.h"
#include "failure.h"

namespace host {

// No registry file is larger; a Windows 9x export is a few MB.
constexpr std::uint64_t kLargestFile = std::uint64_t(1) << 30;

// A load (nothing changed) or a run (not saved) that took more memory than
// there was, or than it may take: said in fixed words where none is left.
Failure RanShort(Outcome outcome, const std::bad_alloc &failure);

class RegistryFile {
public:
    // allowance: what multiplies the memory a run may take; 1 but in tests.
    explicit RegistryFile(std::string path, double allowance = 1) : path_(std::move(path)), allowance_(allowance) {}
    ~RegistryFile();
    RegistryFile(const RegistryFile &) = delete;
    RegistryFile &operator=(const RegistryFile &) = delete;

    // Opens the file, locks it and reads it whole: a missing file is an
    // empty registry, a symbolic link stands for the file it leads to. The
    // failure, where there is one, memory running out included, changed
    // nothing.
    std::optional<Failure> load();
    // Once loaded.
    Registry &registry() { return *registry_; }

    // Writes the text with the registry's changes to a temporary file beside
    // the file, with all that users keep on it, flushes it, and renames it
    // over the file if that is still the one read, with the same size, times
    // and bytes; then flushes the folder. Memory running out, or the run
    // passing the memory it may take, is a failure before the rename; after
    // it, nothing can fail for want of memory. Only for a file that was
    // read: a missing one is an empty registry, in which the program
    // changes nothing.
    std::optional<Failure> save();

private:
    void openLocked();
    void read();
    // Why the file is no longer the one read; nothing while it is.
    std::optional<Failure> changeSinceRead(bool bytes) const;

    std::string path_;    // as given
    double allowance_;
    std::string target_;  // the file itself, past any symbolic links
    int fd_ = -1;
    int writeError_ = 0;  // why the file opened read-only
    struct stat asRead_ {};  // the file's status as it was read: device, inode, size, times
    std::unique_ptr<Registry> registry_;  // once loaded
};

}  // namespace host

#endif
