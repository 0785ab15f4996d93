// The temporary file a save writes beside the registry file before renaming
// it over it. It is locked while it lives, so that a later save can tell the
// leftovers of runs killed while saving from files other runs are writing,
// and remove them; and a signal that ends the run (SIGINT, SIGTERM, SIGHUP)
// removes it first.
#ifndef PELLIKOR_HOST_TEMPORARY_FILE_H
#define PELLIKOR_HOST_TEMPORARY_FILE_H

#include <string>

namespace host {

class TemporaryFile {
public:
    // Made from pattern, which ends in XXXXXX, after removing the files of
    // that pattern that no live run holds. Throws SystemError.
    explicit TemporaryFile(std::string pattern);
    ~TemporaryFile();  // closes it, and removes it unless it was renamed
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Renames it over target, still open and locked, so that no other run
    // takes it for a leftover; where replace is false, only if target does
    // not exist, and false where it does. Throws SystemError.
    bool renameOver(const std::string &target, bool replace);

private:
    TemporaryFile() = default;

    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace host

#endif
