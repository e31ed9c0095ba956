#include "heatshrink_bits.h"

#include <cstring>

namespace heatshrink_bits {

namespace {

// The accumulator takes whole bytes while at least this many of its 64 bits are free.
constexpr uint32_t kRefillBelow = 57;
constexpr uint32_t kLiteralBits = 9;

} // namespace

Decoder::Decoder(uint8_t window_sz2, uint8_t lookahead_sz2, uint8_t* window)
    : window_(window),
      mask_((1u << window_sz2) - 1),
      window_bits_(window_sz2),
      lookahead_bits_(lookahead_sz2) {
    reset();
}

void Decoder::reset() {
    std::memset(window_, 0, mask_ + 1);
    head_ = 0;
    bits_ = 0;
    bit_count_ = 0;
    copy_left_ = 0;
    copy_offset_ = 0;
}

size_t Decoder::decode(const uint8_t* in, size_t in_size, size_t* consumed, uint8_t* out, size_t out_size) {
    const uint32_t backref_bits = 1u + window_bits_ + lookahead_bits_;
    const uint32_t count_mask = (1u << lookahead_bits_) - 1;
    const uint32_t index_mask = mask_;
    // The window learns this call's output only at its end, in one or two copies: until then a
    // byte `offset` back comes from `out` when this call wrote it, else from the window as the
    // call found it. Writing each byte twice and masking each index made the decoder half as
    // fast as reading the same archive unpacked.
    const uint32_t head = head_;
    size_t in_pos = 0;
    size_t out_pos = 0;
    while(true) {
        if(copy_left_ > 0 && out_pos < out_size) {
            size_t count = copy_left_ < out_size - out_pos ? copy_left_ : out_size - out_pos;
            copy_left_ -= static_cast<uint32_t>(count);
            // Bytes from before this call, one at a time until the copy reaches this call's own.
            while(count > 0 && copy_offset_ > out_pos) {
                out[out_pos] = window_[(head + static_cast<uint32_t>(out_pos) - copy_offset_) & mask_];
                out_pos++;
                count--;
            }
            if(count > 0) {
                const uint8_t* from = out + out_pos - copy_offset_;
                uint8_t* to = out + out_pos;
                if(copy_offset_ >= count) {
                    std::memcpy(to, from, count);
                } else {
                    // A copy that overlaps what it writes repeats its last `offset` bytes.
                    for(size_t i = 0; i < count; i++) {
                        to[i] = from[i];
                    }
                }
                out_pos += count;
            }
        }
        if(out_pos == out_size) {
            break;
        }
        while(bit_count_ < kRefillBelow && in_pos < in_size) {
            bits_ = bits_ << 8 | in[in_pos++];
            bit_count_ += 8;
        }
        if(bit_count_ == 0) {
            break;
        }
        if((bits_ >> (bit_count_ - 1)) & 1u) {
            if(bit_count_ < kLiteralBits) {
                break;
            }
            bit_count_ -= kLiteralBits;
            out[out_pos++] = static_cast<uint8_t>(bits_ >> bit_count_);
        } else {
            if(bit_count_ < backref_bits) {
                break;
            }
            bit_count_ -= backref_bits;
            const auto fields = static_cast<uint32_t>(bits_ >> bit_count_);
            copy_left_ = (fields & count_mask) + 1;
            copy_offset_ = ((fields >> lookahead_bits_) & index_mask) + 1;
        }
    }
    // The last window's worth of this call's output goes into the ring, wrapping at its end.
    const size_t size = static_cast<size_t>(mask_) + 1;
    const size_t keep = out_pos < size ? out_pos : size;
    const uint8_t* tail = out + out_pos - keep;
    const size_t start = (head + static_cast<uint32_t>(out_pos - keep)) & mask_;
    const size_t first = keep < size - start ? keep : size - start;
    std::memcpy(window_ + start, tail, first);
    std::memcpy(window_, tail + first, keep - first);
    head_ = head + static_cast<uint32_t>(out_pos);
    *consumed = in_pos;
    return out_pos;
}

} // namespace heatshrink_bits
