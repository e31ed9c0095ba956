#pragma once

// A heatshrink compressor for tests and test data only (the firmware never compresses):
// greedy longest matches over hash chains, written without the decoder's code so that the two
// cannot share one misreading of the format.

#include <cstdint>
#include <span>
#include <vector>

std::vector<uint8_t> heatshrink_encode(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2);

// An archive file: "HSDS", version 1, the window and look-ahead, then the encoded `data`.
std::vector<uint8_t> heatshrink_archive(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2);
