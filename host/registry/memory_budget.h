// The one place the registry takes its memory from: the text, its keys and
// values and what a run sets draw on one budget, which counts each block as
// the heap makes it, gives it back when the block is freed, and refuses a
// request that would take the count past what the run may take.
#ifndef PELLIKOR_HOST_MEMORY_BUDGET_H
#define PELLIKOR_HOST_MEMORY_BUDGET_H

#include <cstddef>
#include <memory_resource>
#include <new>

namespace host {

// A request refused because the run would take more memory than it may;
// to the containers it is running out of memory.
class MemoryBoundPassed : public std::bad_alloc {
public:
    const char *what() const noexcept override { return "the run would take more memory than it may"; }
};

class MemoryBudget : public std::pmr::memory_resource {
public:
    explicit MemoryBudget(std::size_t allowed) : allowed_(allowed) {}

private:
    // A block of the C library's heap: the request and an 8-byte header,
    // rounded up to 16, at least 32.
    static std::size_t Block(std::size_t bytes) { return bytes < 24 ? 32 : (bytes + 8 + 15) & ~std::size_t(15); }

    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (bytes > allowed_ || Block(bytes) > allowed_ - taken_)
            throw MemoryBoundPassed();
        void *block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        taken_ += Block(bytes);
        return block;
    }
    void do_deallocate(void *block, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        taken_ -= Block(bytes);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    std::size_t allowed_;
    std::size_t taken_ = 0;
};

}  // namespace host

#endif
