#include "free_index.h"

#include <algorithm>
#include <bit>

namespace vexo::heap {

namespace {

constexpr uint32_t kBits = 64;
constexpr uint32_t kGranule = 8;
constexpr uint32_t kFanOut = 16;

// Bits of `word` below position `limit` (0..64).
uint64_t below_mask(uint32_t limit) {
    return limit == kBits ? ~uint64_t{0} : (uint64_t{1} << limit) - 1;
}

// Highest set bit below `limit` in `words`, or kNone.
uint32_t highest_below(const std::vector<uint64_t>& words, uint32_t limit) {
    uint32_t word = limit / kBits;
    uint64_t candidates = word < words.size() ? words[word] & below_mask(limit % kBits) : 0;
    while(candidates == 0) {
        if(word == 0) {
            return FreeIndex::kNone;
        }
        candidates = words[--word];
    }
    return word * kBits + (kBits - 1 - static_cast<uint32_t>(std::countl_zero(candidates)));
}

} // namespace

// Headers are poisoned in AddressSanitizer builds; the heap's own reads of them are not faults.
__attribute__((no_sanitize("address"))) uint32_t FreeIndex::size_at(uint32_t granule) const {
    uint32_t size;
    __builtin_memcpy(&size, base_ + granule * kGranule + sizeof(uint32_t), sizeof(size));
    return size;
}

void FreeIndex::reset(uint32_t granules, const uint8_t* base) {
    base_ = base;
    end_ = granules - 1;
    tail_ = kNone;
    const uint32_t words = (granules + kBits - 1) / kBits;
    bits_.assign(words, 0);
    summary_.assign((words + kBits - 1) / kBits, 0);
    levels_.clear();
    uint32_t nodes = std::max(words, 1u);
    levels_.emplace_back(nodes, 0);
    while(nodes > 1) {
        nodes = (nodes + kFanOut - 1) / kFanOut;
        levels_.emplace_back(nodes, 0);
    }
}

bool FreeIndex::is_start(uint32_t granule) const {
    return (bits_[granule / kBits] >> (granule % kBits)) & 1;
}

bool FreeIndex::reaches_end(uint32_t granule) const {
    return granule + size_at(granule) / kGranule == end_;
}

void FreeIndex::insert(uint32_t granule) {
    const uint32_t word = granule / kBits;
    bits_[word] |= uint64_t{1} << (granule % kBits);
    summary_[word / kBits] |= uint64_t{1} << (word % kBits);
    if(reaches_end(granule)) {
        tail_ = granule;
    } else {
        raise(word, size_at(granule));
    }
}

void FreeIndex::erase(uint32_t granule, uint32_t size) {
    const uint32_t word = granule / kBits;
    bits_[word] &= ~(uint64_t{1} << (granule % kBits));
    if(bits_[word] == 0) {
        summary_[word / kBits] &= ~(uint64_t{1} << (word % kBits));
    }
    if(granule == tail_) {
        tail_ = kNone;
    } else if(size == levels_[0][word]) {
        // Only the word's largest block leaving changes its maximum.
        recount(word);
    }
}

void FreeIndex::resized(uint32_t granule) {
    const uint32_t word = granule / kBits;
    if(granule == tail_) {
        return;
    }
    if(reaches_end(granule)) {
        // It grew into the tail and leaves the tree.
        tail_ = granule;
        recount(word);
    } else {
        raise(word, size_at(granule));
    }
}

// A leaf may only have grown: parents take the larger value, as far up as it is larger.
void FreeIndex::raise(uint32_t word, uint32_t size) {
    uint32_t index = word;
    for(std::vector<uint32_t>& level : levels_) {
        if(level[index] >= size) {
            return;
        }
        level[index] = size;
        index /= kFanOut;
    }
}

// A leaf may have shrunk: each parent looks at all its children again, as far up as that changes
// it.
void FreeIndex::recount(uint32_t word) {
    uint32_t index = word;
    levels_[0][index] = word_maximum(word);
    for(size_t level = 1; level < levels_.size(); level++) {
        const std::vector<uint32_t>& children = levels_[level - 1];
        index /= kFanOut;
        const size_t first = size_t{index} * kFanOut;
        const size_t last = std::min<size_t>(first + kFanOut, children.size());
        uint32_t maximum = 0;
        for(size_t child = first; child < last; child++) {
            maximum = std::max(maximum, children[child]);
        }
        if(levels_[level][index] == maximum) {
            break;
        }
        levels_[level][index] = maximum;
    }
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

uint32_t FreeIndex::below(uint32_t granule) const {
    const uint32_t word = granule / kBits;
    const uint64_t same_word = bits_[word] & below_mask(granule % kBits);
    if(same_word != 0) {
        return word * kBits + (kBits - 1 - static_cast<uint32_t>(std::countl_zero(same_word)));
    }
    const uint32_t earlier = highest_below(summary_, word);
    if(earlier == kNone) {
        return kNone;
    }
    return earlier * kBits + (kBits - 1 - static_cast<uint32_t>(std::countl_zero(bits_[earlier])));
}

uint32_t FreeIndex::first_fit(uint32_t size) const {
    if(levels_.back()[0] < size) {
        return tail_ != kNone && size_at(tail_) >= size ? tail_ : kNone;
    }
    uint32_t index = 0;
    for(size_t level = levels_.size() - 1; level > 0; level--) {
        const std::vector<uint32_t>& children = levels_[level - 1];
        uint32_t child = index * kFanOut;
        while(children[child] < size) {
            child++;
        }
        index = child;
    }
    for(uint64_t rest = bits_[index]; rest != 0; rest &= rest - 1) {
        const uint32_t granule = index * kBits + static_cast<uint32_t>(std::countr_zero(rest));
        if(granule != tail_ && size_at(granule) >= size) {
            return granule;
        }
    }
    return kNone;
}

uint32_t FreeIndex::largest() const {
    const uint32_t tail = tail_ == kNone ? 0 : size_at(tail_);
    return std::max(levels_.back()[0], tail);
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
        if(levels_[0][word] != word_maximum(word) || marked != (bits_[word] != 0)) {
            return false;
        }
    }
    for(size_t level = 1; level < levels_.size(); level++) {
        const std::vector<uint32_t>& children = levels_[level - 1];
        for(size_t index = 0; index < levels_[level].size(); index++) {
            const auto first = children.begin() + index * kFanOut;
            const auto last = children.begin() + std::min<size_t>((index + 1) * kFanOut, children.size());
            if(levels_[level][index] != *std::max_element(first, last)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace vexo::heap
