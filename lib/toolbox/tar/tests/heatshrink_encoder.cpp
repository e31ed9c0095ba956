/*
 * Compresses bytes into heatshrink's bit format, giving the decoder tests their input. The encoder
 * walks the data once, looks for the longest earlier match through chains of positions with equal
 * hashes, and writes either a tagged literal or a back reference through a bit writer. The bare
 * stream does not say which window and lookahead sizes it was made with, so a decoder must be
 * given the same ones; the archive form puts them in a seven-byte header in front.
 */
#include "heatshrink_encoder.h"

#include <algorithm>

namespace {

constexpr size_t kHashBits = 15;
// Bounds the search on repetitive data. Giving up early can miss a longer match, which costs size
// but not correctness.
constexpr size_t kChainLimit = 32;
constexpr size_t kMinHashed = 3;

class BitWriter {
public:
    void put(uint32_t value, unsigned count) {
        // Highest bit first: put(5, 3) writes 1, 0, 1.
        for(unsigned i = count; i-- > 0;) {
            current_ = static_cast<uint8_t>(current_ << 1 | ((value >> i) & 1u));
            if(++filled_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    // Zero bits up to the byte boundary: the tail a decoder must ignore.
    std::vector<uint8_t> finish() {
        if(filled_ > 0) {
            out_.push_back(static_cast<uint8_t>(current_ << (8 - filled_)));
        }
        // Moves the buffer out, so the writer is done after this call.
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint8_t current_ = 0;
    unsigned filled_ = 0;
};

// Reads three bytes, so callers first check that `i + kMinHashed` is within the data. The product
// wraps at 32 bits, and its top 15 bits index `head`.
size_t hash_at(std::span<const uint8_t> data, size_t i) {
    const uint32_t key = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    return (key * 2654435761u) >> (32 - kHashBits);
}

} // namespace

std::vector<uint8_t> heatshrink_encode(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    const size_t window = size_t{1} << window_sz2;
    const size_t lookahead = size_t{1} << lookahead_sz2;
    // A reference pays off only when it is shorter than the literals it replaces.
    const size_t reference_bits = 1 + window_sz2 + lookahead_sz2;
    // `head` holds the newest position for each hash and `previous` links it to the next older
    // one; -1 ends a chain.
    std::vector<int64_t> head(size_t{1} << kHashBits, -1);
    std::vector<int64_t> previous(data.size(), -1);
    auto insert = [&](size_t i) {
        if(i + kMinHashed <= data.size()) {
            const size_t h = hash_at(data, i);
            previous[i] = head[h];
            head[h] = static_cast<int64_t>(i);
        }
    };

    BitWriter out;
    size_t i = 0;
    while(i < data.size()) {
        size_t best_length = 0;
        size_t best_offset = 0;
        if(i + kMinHashed <= data.size()) {
            const size_t limit = std::min(lookahead, data.size() - i);
            size_t tries = 0;
            for(int64_t j = head[hash_at(data, i)]; j >= 0 && tries < kChainLimit; j = previous[j], tries++) {
                const size_t offset = i - static_cast<size_t>(j);
                // Chains run from newer to older positions, so every later candidate would be
                // further away still.
                if(offset > window) {
                    break;
                }
                size_t length = 0;
                // The match may run on past `i` into the bytes it is itself describing: "aaaa"
                // becomes one literal and a reference with offset 1 and length 3.
                while(length < limit && data[static_cast<size_t>(j) + length] == data[i + length]) {
                    length++;
                }
                if(length > best_length) {
                    best_length = length;
                    best_offset = offset;
                }
            }
        }
        // With 11 and 5 bits a reference takes 17. One literal takes 9, so a match of 1 is not
        // worth it, while a match of 2 replaces 18 bits and is.
        if(best_length * 9 > reference_bits) {
            out.put(0, 1);
            // Both values are stored less one, so an offset of 2048 fits 11 bits as 2047 and a
            // length of 32 fits 5 bits as 31.
            out.put(static_cast<uint32_t>(best_offset - 1), window_sz2);
            out.put(static_cast<uint32_t>(best_length - 1), lookahead_sz2);
            // Positions inside the match are entered as well, so later matches can start at them.
            for(size_t k = 0; k < best_length; k++) {
                insert(i + k);
            }
            i += best_length;
        } else {
            out.put(1, 1);
            out.put(data[i], 8);
            insert(i);
            i++;
        }
    }
    return out.finish();
}

std::vector<uint8_t> heatshrink_archive(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    std::vector<uint8_t> file = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    const std::vector<uint8_t> body = heatshrink_encode(data, window_sz2, lookahead_sz2);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
