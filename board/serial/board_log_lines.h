#pragma once

// Cuts the bytes of the log port into what the terminal gets now: whole lines, so that the
// board's own lines, written whole from other threads, never land inside one of the firmware's.
// An unfinished line is held until its end comes, until it has waited long enough (a prompt, a
// progress mark: the caller calls flush), or until it grows too long. One thread; no locking.

#include <cstddef>
#include <string>
#include <string_view>

namespace board_serial {

class LogLines {
public:
    // Bytes of an unfinished line written without waiting for its end.
    static constexpr size_t kLongestHeld = 4096;

    // Takes `bytes`; returns what is ready to be written: the lines completed so far.
    std::string add(std::string_view bytes);
    // The unfinished line as it is, for when nothing came for a while.
    std::string flush();
    bool holding() const { return !held_.empty(); }

private:
    std::string held_;
};

} // namespace board_serial
