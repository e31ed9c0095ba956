#pragma once

// Shared by the glue's own files and its tests.

#include <atomic>
#include <cstdint>

namespace mongoose_glue {

// The 64-bit count that `tick` (the wrapping 32-bit tick) stands for, given the last value
// handed out: it carries across the wrap and never goes back.
uint64_t extend_tick(std::atomic<uint64_t>& last, uint32_t tick);

} // namespace mongoose_glue
