#pragma once

// Internals shared by the date-time library's files.

#include <cstdio>
#include <cstdlib>

namespace datetime {

// Until the runtime's crash routine is linked in, misuse aborts the process.
[[noreturn]] inline void crash(const char* message) {
    std::fprintf(stderr, "datetime: %s\n", message);
    std::abort();
}

} // namespace datetime
