// Loaded into the host program by the tests: every copy_file_range fails
// with the errno in PELLIKOR_TEST_COPY_ERRNO, as on kernels or file systems
// that cannot copy between two files.
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

extern "C" ssize_t copy_file_range(int, off_t *, int, off_t *, size_t, unsigned)
{
    const char *error = std::getenv("PELLIKOR_TEST_COPY_ERRNO");
    errno = error ? std::atoi(error) : ENOSYS;
    return -1;
}
