// What users keep on a file beside its bytes: owner, group, mode, access
// control list, other extended attributes, and flags. A file saved by replacing it
// with a new one must carry them over, or the save loses them.
#ifndef PELLIKOR_HOST_FILE_ATTRIBUTES_H
#define PELLIKOR_HOST_FILE_ATTRIBUTES_H

#include <string>

namespace host {

// Gives the file open on `to` the attributes of the file open on `from`.
// Returns what could not be given, with the reason, or "" when all was.
std::string CopyAttributes(int from, int to);

// Gives the file open on `to` the flags a user may set with chattr (no
// dump, no access time, synchronous and the like) of the file open on
// `from`; set once its data is written, so that a synchronous file does not
// slow its own save. Returns what could not be given, or "" when all was or
// the file system keeps no flags.
std::string CopyFlags(int from, int to);

}  // namespace host

#endif
