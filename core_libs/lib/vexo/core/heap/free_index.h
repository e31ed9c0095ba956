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
// the root to the leftmost word that has a block large enough. Each level is padded to whole
// groups of 16, so a node's children are always one aligned group that is searched at once.
//
// The free block that reaches the end of the arena (the tail) is the highest free block, so it is
// first fit only when no other block is large enough; it stays out of the tree. Most allocations
// cut it down and most frees of recent blocks grow it again, and those leave the tree alone. As
// every other free block lies below the tail, the search starts at the lowest node that covers
// the arena up to the tail rather than at the root, and the levels above the part of the arena
// that was ever in use are not kept at all.
//
// The hot members are defined here so that the heap's paths inline them. Not a public header.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexo::heap {

class FreeIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Granule g is the 8 bytes at base + 8 * g; a free block's size is the second word of its
    // header there. The arena's end marker is the last granule.
    void reset(uint32_t granules, const uint8_t* base);

    // A free block starts at `granule` now.
    void insert(uint32_t granule) {
        const uint32_t word = granule / kBits;
        bits_[word] |= uint64_t{1} << (granule % kBits);
        summary_[word / kBits] |= uint64_t{1} << (word % kBits);
        if(reaches_end(granule)) {
            tail_ = granule;
        } else {
            raise(word, size_at(granule));
        }
    }

    // The free block of `size` bytes at `granule` stops being free.
    void erase(uint32_t granule, uint32_t size) {
        const uint32_t word = granule / kBits;
        bits_[word] &= ~(uint64_t{1} << (granule % kBits));
        if(bits_[word] == 0) {
            summary_[word / kBits] &= ~(uint64_t{1} << (word % kBits));
        }
        if(granule == tail_) {
            tail_ = kNone;
        } else if(size == tree_[word]) {
            // Only the word's largest block leaving changes its maximum.
            recount(word);
        }
    }

    // The free block of `size` bytes at `granule` was merged into the free block at `into`, below
    // it, which is then resized. Within one word the merged block is the larger one, so the word's
    // maximum can only grow and the resize raises it.
    void absorb(uint32_t granule, uint32_t size, uint32_t into) {
        if(granule / kBits != into / kBits || granule == tail_) {
            erase(granule, size);
            return;
        }
        const uint32_t word = granule / kBits;
        bits_[word] &= ~(uint64_t{1} << (granule % kBits));
    }

    // The free block at `granule` grew.
    void resized(uint32_t granule) {
        if(granule == tail_) {
            return;
        }
        if(reaches_end(granule)) {
            // It grew into the tail and leaves the tree.
            tail_ = granule;
            recount(granule / kBits);
        } else {
            raise(granule / kBits, size_at(granule));
        }
    }

    // The free block that starts closest below `granule`, or kNone.
    uint32_t below(uint32_t granule) const {
        const uint32_t word = granule / kBits;
        const uint64_t same_word = bits_[word] & ((uint64_t{1} << (granule % kBits)) - 1);
        if(same_word != 0) {
            return word * kBits + highest_bit(same_word);
        }
        const uint32_t earlier = earlier_word(word);
        return earlier == kNone ? kNone : earlier * kBits + highest_bit(bits_[earlier]);
    }

    // The lowest free block of at least `size` bytes (at least 16), or kNone.
    uint32_t first_fit(uint32_t size) const {
        const uint32_t highest = (tail_ == kNone ? end_ : tail_) / kBits;
        uint32_t level = std::max<uint32_t>(1, (std::bit_width(highest) + 3) / 4);
        level = std::min(level, top_);
        if(node(level, 0) < size) {
            return tail_ != kNone && size_at(tail_) >= size ? tail_ : kNone;
        }
        uint32_t index = 0;
        while(level > 0) {
            level--;
            index = index * kFanOut + first_at_least(&node(level, index * kFanOut), size);
        }
        for(uint64_t rest = bits_[index]; rest != 0; rest &= rest - 1) {
            const uint32_t granule = index * kBits + static_cast<uint32_t>(std::countr_zero(rest));
            if(granule != tail_ && size_at(granule) >= size) {
                return granule;
            }
        }
        return kNone;
    }

    // The largest free block's size.
    uint32_t largest() const;

    bool is_start(uint32_t granule) const { return (bits_[granule / kBits] >> (granule % kBits)) & 1; }
    uint32_t starts() const;
    // Recomputes every maximum and compares: true when the index is what it should be.
    bool consistent() const;

private:
    static constexpr uint32_t kBits = 64;
    static constexpr uint32_t kGranule = 8;
    static constexpr uint32_t kFanOut = 16;
    // 2^31 bytes of arena at most: 2^22 words, six levels above them.
    static constexpr uint32_t kMaxLevels = 8;

    static uint32_t highest_bit(uint64_t word) { return kBits - 1 - static_cast<uint32_t>(std::countl_zero(word)); }

    // Which of the 16 values of `group` comes first with at least `size`; one of them does.
    static uint32_t first_at_least(const uint32_t* group, uint32_t size) {
#if defined(__SSE2__)
        // Sizes stay below 2^31, so a signed comparison is exact.
        const __m128i key = _mm_set1_epi32(static_cast<int>(size - 1));
        const auto* lanes = reinterpret_cast<const __m128i*>(group);
        const __m128i low = _mm_packs_epi32(
            _mm_cmpgt_epi32(_mm_loadu_si128(lanes), key), _mm_cmpgt_epi32(_mm_loadu_si128(lanes + 1), key));
        const __m128i high = _mm_packs_epi32(
            _mm_cmpgt_epi32(_mm_loadu_si128(lanes + 2), key), _mm_cmpgt_epi32(_mm_loadu_si128(lanes + 3), key));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
        return static_cast<uint32_t>(std::countr_zero(mask));
#else
        uint32_t child = 0;
        while(group[child] < size) {
            child++;
        }
        return child;
#endif
    }

    // The granule's block size, read from its header. Headers are poisoned in AddressSanitizer
    // builds; the heap's own reads of them are not faults.
    __attribute__((no_sanitize("address"))) uint32_t size_at(uint32_t granule) const {
        uint32_t size;
        __builtin_memcpy(&size, base_ + granule * kGranule + sizeof(uint32_t), sizeof(size));
        return size;
    }

    bool reaches_end(uint32_t granule) const { return granule + size_at(granule) / kGranule == end_; }

    const uint32_t& node(uint32_t level, uint32_t index) const { return tree_[offsets_[level] + index]; }
    uint32_t& node(uint32_t level, uint32_t index) { return tree_[offsets_[level] + index]; }

    // A leaf may only have grown: parents take the larger value, as far up as it is larger.
    void raise(uint32_t word, uint32_t size) {
        if((word >> (4 * top_)) != 0) [[unlikely]] {
            cover(word);
        }
        uint32_t index = word;
        for(uint32_t level = 0; level <= top_; level++, index /= kFanOut) {
            uint32_t& value = node(level, index);
            if(value >= size) {
                return;
            }
            value = size;
        }
    }

    void recount(uint32_t word);
    void cover(uint32_t word);
    static uint32_t group_maximum(const uint32_t* group, uint32_t slot, uint32_t value);
    uint32_t earlier_word(uint32_t word) const;
    uint32_t word_maximum(uint32_t word) const;

    std::vector<uint64_t> bits_;
    std::vector<uint64_t> summary_;
    // Every level of the tree, the leaves (one per bitmap word) first; the last level is the root
    // alone.
    std::vector<uint32_t> tree_;
    std::array<uint32_t, kMaxLevels> offsets_{};
    uint32_t levels_ = 0;
    // The levels up to this one are kept; its first node covers every word that ever held a block
    // of the tree. Blocks come from the tail upwards, so the levels above rarely matter and are
    // only taken on when a block appears beyond what this one covers.
    uint32_t top_ = 1;
    const uint8_t* base_ = nullptr;
    uint32_t end_ = 0;
    uint32_t tail_ = kNone;
};

} // namespace vexo::heap
