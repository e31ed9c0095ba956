#include "storage_private.h"

#include <ctime>

uint32_t storage_clock_now() {
    return static_cast<uint32_t>(std::time(nullptr));
}
