#pragma once

/*
 * The heatshrink bit stream, decoded: an LZSS stream read most significant bit first, in which
 * each item starts with a tag bit:
 *
 *   1, then 8 bits              a literal byte
 *   0, then W bits, then L bits  a back-reference: copy (L bits + 1) bytes starting
 *                                (W bits + 1) bytes back in the output
 *
 * W is the window's base-2 logarithm (4..15), L the look-ahead's (3..W-1). The window starts
 * zero-filled, so a reference before the first byte reads zeros. The stream has no end marker:
 * the last byte is padded with bits that never complete an item.
 *
 * The decoder keeps its bit position and an unfinished copy between calls, so input and output
 * may be cut anywhere. Pure: the caller provides the window memory; nothing allocates or logs.
 */

#include <stddef.h>
#include <stdint.h>

namespace heatshrink_bits {

constexpr uint8_t kWindowMin = 4;
constexpr uint8_t kWindowMax = 15;
constexpr uint8_t kLookaheadMin = 3;

// True when a window and look-ahead pair can be decoded.
constexpr bool config_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= kWindowMin && window_sz2 <= kWindowMax && lookahead_sz2 >= kLookaheadMin
           && lookahead_sz2 < window_sz2;
}

class Decoder {
public:
    // `window` holds 1 << window_sz2 bytes and lives as long as the decoder; the pair must be
    // valid (config_valid).
    Decoder(uint8_t window_sz2, uint8_t lookahead_sz2, uint8_t* window);

    // Back to the start of a stream: empty window, no pending bits.
    void reset();

    // Decodes from `in` into `out` until `out` is full or the input runs out. Returns the bytes
    // written to `out`; `*consumed` tells how many input bytes were taken (bits of a partly
    // read item are kept inside).
    size_t decode(const uint8_t* in, size_t in_size, size_t* consumed, uint8_t* out, size_t out_size);

private:
    uint8_t* window_;
    uint32_t mask_;
    uint8_t window_bits_;
    uint8_t lookahead_bits_;
    uint32_t head_ = 0;
    // Bits not yet decoded, right-aligned; `bit_count_` of them are valid.
    uint64_t bits_ = 0;
    uint32_t bit_count_ = 0;
    // What is left of a back-reference that the output could not take whole.
    uint32_t copy_left_ = 0;
    uint32_t copy_offset_ = 0;
};

} // namespace heatshrink_bits
