#include "memory_budget.h"

namespace host {

Arena::~Arena()
{
    while (Piece *piece = last_) {
        last_ = piece->before;
        budget_.deallocate(piece, kPiece, alignof(std::max_align_t));
    }
}

void *Arena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes >= kMappedFrom)
        return budget_.allocate(bytes, alignment);
    std::size_t at = (used_ + alignment - 1) & ~(alignment - 1);
    if (at + bytes > kPiece) {
        Piece *piece = static_cast<Piece *>(budget_.allocate(kPiece, alignof(std::max_align_t)));
        piece->before = last_;
        last_ = piece;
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
