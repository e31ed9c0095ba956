/*
 * Draws random words from the host's getrandom behind an enable flag, counting each word
 * delivered. A seed error is a latched flag that is set and cleared by separate calls, and it
 * makes data_ready report false.
 */
#include "internal/rng.h"

#include <core/check.h>

#include <atomic>
#include <sys/random.h>

namespace vexo_hal::rng {

namespace {

std::atomic<bool> enabled{false};
std::atomic<bool> seed_error_flag{false};
std::atomic<uint32_t> words{0};

} // namespace

void enable() {
    enabled.store(true);
}

void disable() {
    enabled.store(false);
}

bool data_ready() {
    return enabled.load() && !seed_error_flag.load();
}

uint32_t read_data() {
    // A pending seed error does not stop the read; it shows in data_ready and seed_error.
    vexo_check(enabled.load());
    uint32_t word = 0;
    vexo_check(getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word));
    words.fetch_add(1);
    return word;
}

bool clock_error() {
    return false;
}

void clear_clock_error() {
}

bool seed_error() {
    return seed_error_flag.load();
}

void clear_seed_error() {
    seed_error_flag.store(false);
}

void inject_seed_error() {
    seed_error_flag.store(true);
}

uint32_t words_read() {
    return words.load();
}

} // namespace vexo_hal::rng
