/*
 * Encodes and decodes block run-length records. For each record the encoder measures the run at
 * the current block: three or more equal blocks become a repeat record, otherwise literal_length
 * decides how many blocks are copied as they are. The decoder checks each record against the space
 * and input left before copying its data. Both sides rely on a limit of 127 blocks, the largest
 * count that fits beside the literal flag in the op byte.
 */
#include "rle.h"

#include <core/check.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kMaxRun = 127;
constexpr uint8_t kLiteralFlag = 0x80;
// A literal scan ends before a run of this many equal blocks, so the run starts a repeat.
constexpr size_t kRunToBreakLiteral = 5;

void check_arguments(const uint8_t* src, uint8_t* dest, size_t blk_size, size_t* result_len) {
    vexo_check(src != nullptr);
    vexo_check(dest != nullptr);
    vexo_check(result_len != nullptr);
    // This bound keeps n * blk_size from overflowing for every n up to kMaxRun, which the size
    // checks in both directions rely on.
    vexo_check(blk_size != 0 && blk_size <= SIZE_MAX / kMaxRun);
}

class BlockView {
public:
    BlockView(const uint8_t* data, size_t blk_size)
        : data_(data)
        , blk_size_(blk_size) {}

    const uint8_t* at(size_t block) const { return data_ + block * blk_size_; }
    bool equal(size_t a, size_t b) const { return std::memcmp(at(a), at(b), blk_size_) == 0; }

private:
    const uint8_t* data_;
    size_t blk_size_;
};

// Blocks from `p` equal to the block at `p`, itself included, at most kMaxRun.
size_t repeat_length(const BlockView& blocks, size_t p, size_t count) {
    size_t r = 1;
    // The cap splits long runs: 300 equal blocks become records of 127, 127 and 46.
    while(p + r < count && r < kMaxRun && blocks.equal(p, p + r)) {
        r++;
    }
    return r;
}

// Length of the literal record at `p`: runs of up to four equal blocks stay inside it.
size_t literal_length(const BlockView& blocks, size_t p, size_t count) {
    size_t n = 0;
    size_t pending = 0;
    for(size_t i = p;; i++) {
        const bool last = i + 1 >= count;
        if(last || !blocks.equal(i, i + 1)) {
            n += pending + 1;
            pending = 0;
            if(n >= kMaxRun || last) {
                // Adding a whole run can overshoot, for example 125 + 4 = 129; the blocks past 127
                // are left for the next record.
                return n > kMaxRun ? kMaxRun : n;
            }
        } else {
            pending++;
            // The pending run is not yet in n. For A B B C C C C C, n is 3 when the fifth C is
            // seen, so the next record starts at the first C.
            if(pending + 1 >= kRunToBreakLiteral) {
                return n;
            }
        }
    }
}

} // namespace

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len) {
    check_arguments(src, dest, blk_size, result_len);
    const BlockView blocks(src, blk_size);
    const size_t count = src_len / blk_size;
    size_t out = 0;

    // A record fits only when the output stays shorter than the destination.
    auto fits = [&](size_t record) { return record < dest_len && out < dest_len - record; };

    for(size_t p = 0; p < count;) {
        const size_t r = repeat_length(blocks, p, count);
        if(r >= 3) {
            if(!fits(1 + blk_size)) {
                *result_len = 0;
                return false;
            }
            dest[out++] = static_cast<uint8_t>(r);
            std::memcpy(dest + out, blocks.at(p), blk_size);
            out += blk_size;
            p += r;
            continue;
        }
        const size_t n = literal_length(blocks, p, count);
        // The run at p is at most two blocks here, too short to break the literal, so at least one
        // block is counted and p advances.
        vexo_assert(n > 0);
        if(!fits(1 + n * blk_size)) {
            *result_len = 0;
            return false;
        }
        dest[out++] = static_cast<uint8_t>(kLiteralFlag | n);
        std::memcpy(dest + out, blocks.at(p), n * blk_size);
        out += n * blk_size;
        p += n;
    }
    *result_len = out;
    return true;
}

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len) {
    check_arguments(src, dest, blk_size, result_len);
    size_t in = 0;
    size_t out = 0;
    while(in < src_len) {
        const uint8_t op = src[in++];
        const size_t n = op & 0x7Fu;
        const size_t produced = n * blk_size;
        // out never exceeds dest_len, so this subtraction cannot wrap, whereas out + produced
        // could.
        if(produced > dest_len - out) {
            return false;
        }
        // A repeat record carries one block even when n is 0, so that block must still be present
        // and is skipped.
        const size_t data = (op & kLiteralFlag) != 0 ? produced : blk_size;
        if(data > src_len - in) {
            return false;
        }
        if((op & kLiteralFlag) != 0) {
            std::memcpy(dest + out, src + in, produced);
        } else if(blk_size == 1) {
            std::memset(dest + out, src[in], n);
        } else {
            for(size_t i = 0; i < n; i++) {
                std::memcpy(dest + out + i * blk_size, src + in, blk_size);
            }
        }
        in += data;
        out += produced;
    }
    *result_len = out;
    return true;
}
