#pragma once

// An index over the heap's free list that answers its two questions without walking it: which
// free block lies just below an address (where a freed block goes in address order), and which
// is the first block in address order that is large enough (first fit). The free list in the
// block headers stays what defines the heap; the index only finds places in it faster, and gives
// exactly the answers a walk from the start would give.
//
// A bit per 8-byte granule marks where free blocks start, with a summary bit per word of it. Over
// the words of the bitmap (512 bytes of arena each) sits a tree of maxima, 16 children a node:
// its leaves hold the largest free block that starts in each word, so first fit goes down from
// the root to the leftmost word that has a block large enough.
//
// The free block that reaches the end of the arena (the tail) is the highest free block, so it is
// first fit only when no other block is large enough; it stays out of the tree. Most allocations
// cut it down and most frees of recent blocks grow it again, and those leave the tree alone.
// Not a public header.

#include <cstdint>
#include <vector>

namespace vexo::heap {

class FreeIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Granule g is the 8 bytes at base + 8 * g; a free block's size is the second word of its
    // header there. The arena's end marker is the last granule.
    void reset(uint32_t granules, const uint8_t* base);

    // A free block starts at `granule` now; one of `size` bytes stops being free; a free block
    // grew.
    void insert(uint32_t granule);
    void erase(uint32_t granule, uint32_t size);
    void resized(uint32_t granule);

    // The free block that starts closest below `granule`, or kNone.
    uint32_t below(uint32_t granule) const;
    // The lowest free block of at least `size` bytes, or kNone.
    uint32_t first_fit(uint32_t size) const;
    // The largest free block's size.
    uint32_t largest() const;

    bool is_start(uint32_t granule) const;
    uint32_t starts() const;
    // Recomputes every maximum and compares: true when the index is what it should be.
    bool consistent() const;

private:
    bool reaches_end(uint32_t granule) const;
    void raise(uint32_t word, uint32_t size);
    void recount(uint32_t word);
    uint32_t word_maximum(uint32_t word) const;
    uint32_t size_at(uint32_t granule) const;

    std::vector<uint64_t> bits_;
    std::vector<uint64_t> summary_;
    // levels_[0] are the leaves, one per word; the last level is the root alone.
    std::vector<std::vector<uint32_t>> levels_;
    const uint8_t* base_ = nullptr;
    uint32_t end_ = 0;
    uint32_t tail_ = kNone;
};

} // namespace vexo::heap
