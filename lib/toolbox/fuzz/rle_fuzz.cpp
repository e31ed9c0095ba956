// libFuzzer target for the block RLE codec. The decoder must never write past its destination,
// whatever the records say: the destination is a heap block of exactly the allowed length, so
// AddressSanitizer stops any write beyond it. The encoder must round-trip whatever it accepts
// and must never write its destination full.
//
// Input: byte 0 picks the block size (1..8), byte 1 the destination length (0..255 times the
// block size), the rest is the data.

#include <toolbox/rle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The codec's misuse checks end here instead of in the runtime's crash report.
extern "C" __attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

namespace {

struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], Free>;

// An exact-size heap block; malloc(0) may return NULL, so an empty one is one byte that is
// never written (the length passed on is still 0).
Buffer exact(size_t size) {
    return Buffer(static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) {
        return 0;
    }
    const size_t blk_size = data[0] % 8 + 1;
    const size_t dest_len = data[1] * blk_size;
    const size_t src_len = size - 2;
    Buffer src = exact(src_len);
    std::memcpy(src.get(), data + 2, src_len);

    Buffer dest = exact(dest_len);
    size_t produced = 0;
    if(rle_decompress(src.get(), src_len, dest.get(), dest_len, blk_size, &produced) && produced > dest_len) {
        std::abort();
    }

    const size_t whole = src_len / blk_size * blk_size;
    Buffer encoded = exact(dest_len);
    size_t encoded_length = 0;
    if(rle_compress(src.get(), src_len, encoded.get(), dest_len, blk_size, &encoded_length)) {
        if(encoded_length >= dest_len && whole != 0) {
            std::abort();
        }
        Buffer decoded = exact(whole);
        size_t decoded_length = 0;
        if(!rle_decompress(encoded.get(), encoded_length, decoded.get(), whole, blk_size, &decoded_length) ||
           decoded_length != whole || std::memcmp(decoded.get(), src.get(), whole) != 0) {
            std::abort();
        }
    }
    return 0;
}
