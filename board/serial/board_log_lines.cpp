/*
 * Both methods move text out of held_, so each byte is returned once, in arrival order.
 */
#include "board_log_lines.h"

namespace board_serial {

std::string LogLines::add(std::string_view bytes) {
    held_.append(bytes);
    const size_t line_end = held_.rfind('\n');
    size_t ready = line_end == std::string::npos ? 0 : line_end + 1;
    // Measures only the tail after the last newline; at 4096 bytes that goes out too.
    if (held_.size() - ready >= kLongestHeld) {
        ready = held_.size();
    }
    std::string out = held_.substr(0, ready);
    held_.erase(0, ready);
    return out;
}

std::string LogLines::flush() {
    std::string out;
    out.swap(held_);
    return out;
}

} // namespace board_serial
