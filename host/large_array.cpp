#include "large_array.h"

#include <new>
#include <sys/mman.h>

namespace host {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this an array comes from the heap; from this on it has pages of its
// own, huge ones from a huge page's size on: a huge page for less would
// cost more memory than its faults cost time.
constexpr std::size_t kLarge = std::size_t(256) << 10;

std::size_t Mapped(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void *AllocateLarge(std::size_t bytes)
{
    if (bytes < kLarge)
        return ::operator new(bytes);
    // Arrays may hold room they never use: unused pages are not counted
    // against the system's memory until touched.
    void *memory =
        mmap(nullptr, Mapped(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    if (bytes >= kHugePage)
        madvise(memory, Mapped(bytes), MADV_HUGEPAGE);  // a hint: without huge pages it works the same
    return memory;
}

void FreeLarge(void *memory, std::size_t bytes)
{
    if (bytes < kLarge)
        ::operator delete(memory);
    else
        munmap(memory, Mapped(bytes));
}

}  // namespace host
