// Preloaded into the host program by the tests: once as many allocations as
// PELLIKOR_TEST_ALLOCATIONS says have been made, every later one fails, as
// when memory runs out at that moment. Where PELLIKOR_TEST_ALLOCATIONS_SET_ERRNO
// is set, each allocation that succeeds leaves errno ENOMEM, as glibc's may
// where it falls back from brk to mmap: a reason read after building a
// message is then the wrong one. Where PELLIKOR_TEST_NO_MEMORY_AFTER_RENAME
// is set, every allocation after the first rename that succeeds fails: once
// the registry file is replaced, nothing may need memory.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *memory, std::size_t size);
}

namespace {

long g_left = -2;  // -2: not yet read; -1: no limit
int g_setErrno = -1;  // -1: not yet read

bool Fails()
{
    if (g_left == -2) {
        const char *allowed = std::getenv("PELLIKOR_TEST_ALLOCATIONS");
        g_left = allowed ? std::atol(allowed) : -1;
    }
    if (g_left < 0)
        return false;
    if (g_left == 0) {
        errno = ENOMEM;
        return true;
    }
    --g_left;
    return false;
}

void *Made(void *memory)
{
    if (g_setErrno < 0)
        g_setErrno = std::getenv("PELLIKOR_TEST_ALLOCATIONS_SET_ERRNO") != nullptr;
    if (memory && g_setErrno)
        errno = ENOMEM;
    return memory;
}

}  // namespace

extern "C" {

// The same rename, made through renameat: finding the C library's own with
// dlsym changes which allocation of a run comes first.
int rename(const char *from, const char *to)
{
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0 && std::getenv("PELLIKOR_TEST_NO_MEMORY_AFTER_RENAME"))
        g_left = 0;
    return result;
}

void *malloc(std::size_t size)
{
    return Fails() ? nullptr : Made(__libc_malloc(size));
}

void *calloc(std::size_t count, std::size_t size)
{
    return Fails() ? nullptr : Made(__libc_calloc(count, size));
}

void *realloc(void *memory, std::size_t size)
{
    return Fails() ? nullptr : Made(__libc_realloc(memory, size));
}

}  // extern "C"
