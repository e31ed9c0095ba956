#include "free_index.h"

#include <core/check.h>

namespace vexo::heap {

void FreeIndex::reset(uint32_t granules, const uint8_t* base) {
    base_ = base;
    end_ = granules - 1;
    tail_ = kNone;
    const uint32_t words = (granules + kBits - 1) / kBits;
    bits_.assign(words, 0);
    summary_.assign((words + kBits - 1) / kBits, 0);
    // Leaves, then parents until a level of one node; always a root above the leaves, so the
    // search has a level to start from.
    std::vector<uint32_t> counts{words};
    do {
        counts.push_back((counts.back() + kFanOut - 1) / kFanOut);
    } while(counts.back() > 1);
    vexo_check(counts.size() <= kMaxLevels);
    levels_ = static_cast<uint32_t>(counts.size());
    uint32_t total = 0;
    for(uint32_t level = 0; level < levels_; level++) {
        offsets_[level] = total;
        total += (counts[level] + kFanOut - 1) / kFanOut * kFanOut;
    }
    tree_.assign(total, 0);
    top_ = 1;
}

// Takes on levels until the top covers `word`. Whatever the new top levels cover beyond the old
// top's first node never held a block, so each new first node is the one below it.
void FreeIndex::cover(uint32_t word) {
    while((word >> (4 * top_)) != 0 && top_ + 1 < levels_) {
        node(top_ + 1, 0) = node(top_, 0);
        top_++;
    }
}

// A leaf may have shrunk: each parent looks at all its children again, as far up as that changes
// it. Each group is read before its changed child is written back, so the read never waits on
// that fresh store.
void FreeIndex::recount(uint32_t word) {
    uint32_t index = word;
    uint32_t value = word_maximum(word);
    for(uint32_t level = 0; level < top_; level++) {
        uint32_t* group = &node(level, index & ~(kFanOut - 1));
        uint32_t& child = group[index % kFanOut];
        const uint32_t before = node(level + 1, index / kFanOut);
        // A child that was not the largest leaves its parent as it is.
        if(child < before && value <= before) {
            child = value;
            return;
        }
        const uint32_t parent = group_maximum(group, index % kFanOut, value);
        child = value;
        index /= kFanOut;
        if(before == parent) {
            return;
        }
        value = parent;
    }
    node(top_, 0) = value;
}

// The largest of the 16 values of `group` with the one at `slot` taken as `value`.
uint32_t FreeIndex::group_maximum(const uint32_t* group, uint32_t slot, uint32_t value) {
#if defined(__SSE2__)
    // Sizes stay below 2^31, so signed comparisons are exact.
    const auto* lanes = reinterpret_cast<const __m128i*>(group);
    const __m128i replacement = _mm_set1_epi32(static_cast<int>(value));
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(slot));
    const auto larger = [](__m128i a, __m128i b) {
        const __m128i a_wins = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(a_wins, a), _mm_andnot_si128(a_wins, b));
    };
    const auto lane = [&](int first) {
        const __m128i replaced = _mm_cmpeq_epi32(_mm_set_epi32(first + 3, first + 2, first + 1, first), wanted);
        const __m128i values = _mm_loadu_si128(lanes + first / 4);
        return _mm_or_si128(_mm_and_si128(replaced, replacement), _mm_andnot_si128(replaced, values));
    };
    __m128i maximum = larger(larger(lane(0), lane(4)), larger(lane(8), lane(12)));
    maximum = larger(maximum, _mm_shuffle_epi32(maximum, _MM_SHUFFLE(1, 0, 3, 2)));
    maximum = larger(maximum, _mm_shuffle_epi32(maximum, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(maximum));
#else
    uint32_t maximum = value;
    for(uint32_t child = 0; child < kFanOut; child++) {
        if(child != slot) {
            maximum = std::max(maximum, group[child]);
        }
    }
    return maximum;
#endif
}

// The highest word below `word` that holds a free block, or kNone.
uint32_t FreeIndex::earlier_word(uint32_t word) const {
    uint32_t index = word / kBits;
    uint64_t candidates = summary_[index] & ((uint64_t{1} << (word % kBits)) - 1);
    while(candidates == 0) {
        if(index == 0) {
            return kNone;
        }
        candidates = summary_[--index];
    }
    return index * kBits + highest_bit(candidates);
}

uint32_t FreeIndex::word_maximum(uint32_t word) const {
    uint32_t maximum = 0;
    for(uint64_t rest = bits_[word]; rest != 0; rest &= rest - 1) {
        const uint32_t granule = word * kBits + static_cast<uint32_t>(std::countr_zero(rest));
        if(granule != tail_) {
            maximum = std::max(maximum, size_at(granule));
        }
    }
    return maximum;
}

uint32_t FreeIndex::largest() const {
    const uint32_t tail = tail_ == kNone ? 0 : size_at(tail_);
    return std::max(node(top_, 0), tail);
}

uint32_t FreeIndex::starts() const {
    uint32_t count = 0;
    for(const uint64_t word : bits_) {
        count += static_cast<uint32_t>(std::popcount(word));
    }
    return count;
}

bool FreeIndex::consistent() const {
    const uint32_t last = below(end_);
    if(tail_ != (last != kNone && reaches_end(last) ? last : kNone)) {
        return false;
    }
    for(uint32_t word = 0; word < bits_.size(); word++) {
        const bool marked = (summary_[word / kBits] >> (word % kBits)) & 1;
        if(node(0, word) != word_maximum(word) || marked != (bits_[word] != 0)) {
            return false;
        }
    }
    // Every kept parent is the largest of its group of children, padding included, and the top
    // covers every word that holds a block of the tree.
    for(uint32_t word = 0; word < bits_.size(); word++) {
        if((word >> (4 * top_)) != 0 && node(0, word) != 0) {
            return false;
        }
    }
    for(uint32_t level = 1; level <= top_; level++) {
        const uint32_t nodes = (offsets_[level] - offsets_[level - 1]) / kFanOut;
        for(uint32_t index = 0; index < nodes; index++) {
            const uint32_t* children = &node(level - 1, index * kFanOut);
            if(node(level, index) != *std::max_element(children, children + kFanOut)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace vexo::heap
