/*
 * Small blocks are carved out of pieces taken from the budget, each new piece twice the last up to
 * the largest, and are never given back one by one. Blocks of kMappedFrom bytes or more go
 * straight to and from the budget, and the destructor returns the pieces by walking back from the
 * last.
 */
#include "memory_budget.h"

#include <algorithm>

namespace host {

Arena::~Arena()
{
    while (Piece *piece = last_) {
        last_ = piece->before;
        budget_.deallocate(piece, piece->size, alignof(std::max_align_t));
    }
}

void *Arena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes >= kMappedFrom)
        return budget_.allocate(bytes, alignment);
    // The alignment is a power of two, so this rounds used_ up to it: used_ 10 with alignment 8
    // gives 16.
    std::size_t at = (used_ + alignment - 1) & ~(alignment - 1);
    if (!last_ || at + bytes > last_->size) {
        std::size_t size = last_ ? std::min(2 * last_->size, kLargestPiece) : kFirstPiece;
        while (size < sizeof(Piece) + alignment + bytes)  // below 128 KiB: a piece of 256 KiB holds it
            size *= 2;
        last_ = new (budget_.allocate(size, alignof(std::max_align_t))) Piece{last_, size};
        at = (sizeof(Piece) + alignment - 1) & ~(alignment - 1);
    }
    used_ = at + bytes;
    return reinterpret_cast<char *>(last_) + at;
}

void Arena::do_deallocate(void *block, std::size_t bytes, std::size_t alignment)
{
    if (bytes >= kMappedFrom)
        budget_.deallocate(block, bytes, alignment);
}

}  // namespace host
