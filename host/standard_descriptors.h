// A program started with standard input, output or error closed would hand
// those numbers to the next files it opens, and then write its boxes or its
// errors into them.
#ifndef PELLIKOR_HOST_STANDARD_DESCRIPTORS_H
#define PELLIKOR_HOST_STANDARD_DESCRIPTORS_H

namespace host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// null, or the name of the one that could not be given it ("standard
// output"), errno saying why.
const char *OpenStandardDescriptors();

}  // namespace host

#endif
