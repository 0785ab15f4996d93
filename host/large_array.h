// Memory for the few arrays that grow with the registry file: a key's
// thousands of subkeys, or where each of a file's sections stands. Large
// ones are asked for in huge pages where the system gives them, since on a
// virtual machine touching memory one 4 KB page at a time costs more than
// filling it.
#ifndef PELLIKOR_HOST_LARGE_ARRAY_H
#define PELLIKOR_HOST_LARGE_ARRAY_H

#include <cstddef>
#include <vector>

namespace host {

void *AllocateLarge(std::size_t bytes);
void FreeLarge(void *memory, std::size_t bytes);

template <typename T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U> &) {}

    T *allocate(std::size_t n) { return static_cast<T *>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T *memory, std::size_t n) { FreeLarge(memory, n * sizeof(T)); }
    friend bool operator==(LargeArrayAllocator, LargeArrayAllocator) { return true; }
    friend bool operator!=(LargeArrayAllocator, LargeArrayAllocator) { return false; }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace host

#endif
