/*
 * Turns shell output, cut at arbitrary points, into counter changes. LineReader keeps the
 * unfinished line between calls and hands each finished one to apply_line, which splits it into
 * words and updates the Stats the caller passed in.
 */
#include "radio_test_cli_lines.h"

#include <charconv>

namespace radio_test_cli {
namespace {

// Indexed by RadioTestCliStat: a key's position picks the counter it changes, so the order must
// match the enum.
constexpr std::string_view kKeys[RadioTestCliStatCount] = {
    "start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:", "rssi:",
};

constexpr char kEscape = 0x1B;

// The next blank-separated word of `text`, which loses it.
std::string_view next_word(std::string_view& text) {
    const size_t start = text.find_first_not_of(' ');
    if(start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

} // namespace

bool apply_line(std::string_view line, Stats& stats) {
    const size_t blank = line.find(' ');
    if(blank == std::string_view::npos) return false;
    line.remove_prefix(blank + 1);
    const std::string_view key = next_word(line);
    const std::string_view number = next_word(line);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports a number beyond 32 bits as an error, but accepts a valid beginning: for
    // "12abc" it stops after two digits without error, and only the comparison with `end` refuses
    // the word.
    if(number.empty() || error != std::errc() || end != number.data() + number.size()) return false;
    for(size_t i = 0; i < RadioTestCliStatCount; i++) {
        if(key != kKeys[i]) continue;
        if(i == RadioTestCliStatRssi) {
            stats.values[i] = value;
        } else {
            stats.values[i].fetch_add(value);
        }
        return true;
    }
    return false;
}

size_t LineReader::feed(std::string_view text, Stats& stats) {
    size_t recognised = 0;
    for(const char c : text) {
        if(c == '\r') continue;
        if(c == '\n' || c == kEscape) {
            if(apply_line(line_, stats)) recognised++;
            line_.clear();
        } else if(line_.size() < kLineMax) {
            line_.push_back(c);
        }
    }
    return recognised;
}

} // namespace radio_test_cli
