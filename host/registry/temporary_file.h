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
    // Made in folder as .NAME.pellikor-XXXXXX, NAME the name of the file it
    // is to replace, cut short where the whole would be longer than the
    // folder allows; first the files of that pattern that no live run holds
    // are removed. The folder is opened first, to be flushed once the file
    // is renamed. Throws Failure.
    TemporaryFile(std::string folder, const std::string &name);
    ~TemporaryFile();  // closes it, and removes it unless it was renamed
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Renames it over target, still open and locked, so that no other run
    // takes it for a leftover. Throws Failure.
    void renameOver(const std::string &target);
    // Makes the rename last through a crash; not where the user may not read
    // the folder, or its file system flushes no folders. Throws Failure;
    // once, as it gives the folder's name away.
    void flushFolder();

private:
    TemporaryFile() = default;

    std::string path_;
    std::string folderPath_;
    int folder_ = -1;
    bool folderReadable_ = false;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace host

#endif
