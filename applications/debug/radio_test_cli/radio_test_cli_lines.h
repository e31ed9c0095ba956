#pragma once

// The line reader of the radio tests' shell output (radio_test_cli.h), apart from the threads.

#include "radio_test_cli.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace radio_test_cli {

/** Longest line kept; the co-processor's text must not grow the heap without bound. */
inline constexpr size_t kLineMax = 256;

struct Stats {
    std::atomic<int32_t> values[RadioTestCliStatCount] = {};

    void clear() {
        for(auto& value : values) value = 0;
    }
};

/** Applies one whole line to `stats`; true when it was recognised. */
bool apply_line(std::string_view line, Stats& stats);

class LineReader {
public:
    /** Feeds output; calls apply_line for every line that ends in it. Returns how many lines were
     * recognised. */
    size_t feed(std::string_view text, Stats& stats);

private:
    std::string line_;
};

} // namespace radio_test_cli
