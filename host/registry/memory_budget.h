// The one place the registry takes its memory from: the text, its keys and
// values and what a run sets draw on one budget, which counts each block as
// the C library makes it (the text's as it is read into), gives it back when
// the block is freed, and refuses a request that would take the count past
// what the run may take.
//
// A large block given back must leave the process, or what it holds would
// pass the count: the C library maps each large block on its own and
// unmaps it when freed, but by default it raises its threshold for mapping
// each time one is freed, so that later large blocks come from its heap,
// where a list grown after leaves its old blocks behind. Small blocks freed
// stay in the heap, for the next to take. HoldMemoryAsCounted() fixes the
// threshold, and keeps the system from backing memory with huge pages,
// which would make a block touched in one place resident 2 MiB at a time.
#ifndef PELLIKOR_HOST_MEMORY_BUDGET_H
#define PELLIKOR_HOST_MEMORY_BUDGET_H

#include <cstddef>
#include <memory_resource>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/prctl.h>

namespace host {

// A run over a text of n bytes may hold 4 n bytes plus 64 MiB of memory,
// the text included. The count takes all but 8 MiB of that: the rest is
// for what it does not count, the program itself, its stack and libraries.
constexpr std::size_t kBoundPerByte = 4, kBoundMiB = 64, kUncountedMiB = 8;

constexpr std::size_t MemoryAllowed(std::size_t textSize)
{
    return kBoundPerByte * textSize + ((kBoundMiB - kUncountedMiB) << 20);
}

// What a run refused for the memory it would take says: whose is "its"
// or "the file's".
inline std::string WouldPassTheBound(const char *whose)
{
    return "the run would take more than " + std::to_string(kBoundPerByte) + " times " + whose + " size plus " +
           std::to_string(kBoundMiB) + " MiB of memory";
}

// Blocks from this size up are mapped on their own.
constexpr std::size_t kMappedFrom = std::size_t(128) << 10;

// Called once at the start of a run, before the registry is read.
inline void HoldMemoryAsCounted()
{
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedFrom));
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

// A request refused because the run would take more memory than it may;
// to the containers it is running out of memory.
class MemoryBoundPassed : public std::bad_alloc {
public:
    const char *what() const noexcept override { return "the run would take more memory than it may"; }
};

class MemoryBudget : public std::pmr::memory_resource {
public:
    explicit MemoryBudget(std::size_t allowed) : allowed_(allowed) {}

    // A block filled a piece at a time, as the text is read: mapped, only
    // the pages filled are touched, so its header and rounding are counted
    // at once, and its bytes as each piece is filled (fill). It is given
    // back with as many bytes as were filled.
    void *allocateUnfilled(std::size_t bytes)
    {
        // Larger than all the run may take: Block() cannot overflow.
        if (bytes > allowed_ || Block(bytes) - bytes > allowed_ - taken_)
            throw MemoryBoundPassed();
        void *block = std::pmr::new_delete_resource()->allocate(bytes, 1);
        taken_ += Block(bytes) - bytes;
        return block;
    }
    void fill(std::size_t bytes)
    {
        if (bytes > allowed_ - taken_)
            throw MemoryBoundPassed();
        taken_ += bytes;
    }
    void deallocateUnfilled(void *block, std::size_t bytes, std::size_t filled)
    {
        std::pmr::new_delete_resource()->deallocate(block, bytes, 1);
        taken_ -= Block(bytes) - bytes + filled;
    }

private:
    // A block of the C library's heap: the request and an 8-byte header,
    // rounded up to 16, at least 32; mapped, with 8 bytes more, in whole
    // pages.
    static std::size_t Block(std::size_t bytes)
    {
        const std::size_t heap = bytes < 24 ? 32 : (bytes + 8 + 15) & ~std::size_t(15);
        return heap < kMappedFrom ? heap : (heap + 8 + 4095) & ~std::size_t(4095);
    }

    // The memory resource asks for the size rounded up to the alignment.
    static std::size_t Block(std::size_t bytes, std::size_t alignment)
    {
        return Block((bytes + alignment - 1) & ~(alignment - 1));
    }

    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (bytes > allowed_ || Block(bytes, alignment) > allowed_ - taken_)
            throw MemoryBoundPassed();
        void *block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        taken_ += Block(bytes, alignment);
        return block;
    }
    void do_deallocate(void *block, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        taken_ -= Block(bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    std::size_t allowed_;
    std::size_t taken_ = 0;
};

// What reading the text builds and keeps until the registry goes: the keys
// and their lists of subkeys and of sections. It is laid out in pieces from
// the budget, each filled in turn, the first of 64 KiB and each twice the
// one before, up to 2 MiB; nothing in them is given back before the
// registry goes: a list that grows leaves its old room behind, held and
// counted, where freed to the heap it would stay there as a hole, held but
// no longer counted. A block of 128 KiB or more is the budget's own,
// mapped, and leaves the process when freed.
class Arena : public std::pmr::memory_resource {
public:
    explicit Arena(MemoryBudget &budget) : budget_(budget) {}
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    MemoryBudget &budget() const { return budget_; }

private:
    static constexpr std::size_t kFirstPiece = std::size_t(64) << 10, kLargestPiece = std::size_t(2) << 20;
    struct Piece {
        Piece *before;
        std::size_t size;
    };

    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void *block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    MemoryBudget &budget_;
    Piece *last_ = nullptr;
    std::size_t used_ = 0;  // of the last piece
};

}  // namespace host

#endif
