// What users keep on a file beside its bytes: owner, group, mode, access
// control list and other extended attributes. A file saved by replacing it
// with a new one must carry them over, or the save loses them.
#ifndef PELLIKOR_HOST_FILE_ATTRIBUTES_H
#define PELLIKOR_HOST_FILE_ATTRIBUTES_H

#include <string>

namespace host {

// Gives the file open on `to` the attributes of the file open on `from`.
// Returns what could not be given, with the reason, or "" when all was.
std::string CopyAttributes(int from, int to);

}  // namespace host

#endif
