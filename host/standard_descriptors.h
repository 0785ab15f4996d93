// A program started with standard input, output or error closed would hand
// those numbers to the next files it opens, and then write its boxes or its
// errors into them.
#ifndef PELLIKOR_HOST_STANDARD_DESCRIPTORS_H
#define PELLIKOR_HOST_STANDARD_DESCRIPTORS_H

namespace host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; false
// when one cannot be.
bool OpenStandardDescriptors();

}  // namespace host

#endif
