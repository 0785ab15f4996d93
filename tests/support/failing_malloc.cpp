// Preloaded into the host program by the tests: once as many allocations as
// PELLIKOR_TEST_ALLOCATIONS says have been made, every later one fails, as
// when memory runs out at that moment.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *memory, std::size_t size);
}

namespace {

long g_left = -2;  // -2: not yet read; -1: no limit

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

}  // namespace

extern "C" {

void *malloc(std::size_t size)
{
    return Fails() ? nullptr : __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    return Fails() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *memory, std::size_t size)
{
    return Fails() ? nullptr : __libc_realloc(memory, size);
}

}  // extern "C"
