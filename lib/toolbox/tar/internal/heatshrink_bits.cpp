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
    size_t in_pos = 0;
    size_t out_pos = 0;
    while(true) {
        while(copy_left_ > 0 && out_pos < out_size) {
            const uint8_t byte = window_[(head_ - copy_offset_) & mask_];
            window_[head_++ & mask_] = byte;
            out[out_pos++] = byte;
            copy_left_--;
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
            const auto byte = static_cast<uint8_t>(bits_ >> bit_count_);
            window_[head_++ & mask_] = byte;
            out[out_pos++] = byte;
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
    *consumed = in_pos;
    return out_pos;
}

} // namespace heatshrink_bits
