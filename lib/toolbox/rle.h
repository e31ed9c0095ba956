#pragma once

/*
 * Block run-length code: data as a sequence of fixed-size blocks (3 bytes for RGB888 pixels, 2
 * for the streamed grey display, 1 for bytes), encoded as records:
 *
 *   literal run  op = 0x80 | n (n 1..127), then n blocks as they are
 *   repeat run   op = n (0..127), then one block that stands for n copies (n 0: nothing)
 *
 * There is no header, length or terminator: the container carries the encoded length (an
 * animation frame header, a streamed frame message), and the decoder's caller checks that the
 * decoded length is what it expected.
 *
 * Reentrant; any thread; nothing blocks or allocates. NULL buffers, a zero block size, or one so
 * large that 127 blocks overflow a size_t, stop the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Encodes the whole blocks of `src` (a trailing partial block is left out) into `dest`. The
 * result must stay shorter than `dest_len`: when a record would make it reach `dest_len`, the
 * encoding fails (false, `result_len` 0) and the caller sends the raw data instead. On success
 * `result_len` is the encoded length.
 */
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len);

/**
 * Decodes `src_len` bytes of records into `dest`. Never writes past `dest_len`: a record whose
 * output would not fit, or whose data runs past `src_len`, fails the decode (false,
 * `result_len` untouched; records before it have been written). On success `result_len` is the
 * decoded length.
 */
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len);

#ifdef __cplusplus
}
#endif
