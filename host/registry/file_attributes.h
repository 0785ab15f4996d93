// What users keep on a file beside its bytes: owner, group, mode, access
// control list, other extended attributes, and flags. A file saved by replacing it
// with a new one must carry them over, or the save loses them.
#ifndef PELLIKOR_HOST_FILE_ATTRIBUTES_H
#define PELLIKOR_HOST_FILE_ATTRIBUTES_H

namespace host {

// Gives the file open on `to` the attributes of the file open on `from`.
// Throws Failure naming what could not be given.
void CopyAttributes(int from, int to);

// Gives the file open on `to` the flags a user may set with chattr (no
// dump, no access time, synchronous and the like) of the file open on
// `from`; set once its data is written, so that a synchronous file does not
// slow its own save. Nothing where the file system keeps no flags. Throws
// Failure naming what could not be given.
void CopyFlags(int from, int to);

}  // namespace host

#endif
