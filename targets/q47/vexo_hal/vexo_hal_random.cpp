/*
 * Hands out words of the random number generator, singly or copied into a buffer, while one mutex
 * keeps the generator to a single thread. The reads here sit between an enable, which takes the
 * mutex, and a disable, which gives it back. The init creates that mutex, so it has to run first.
 */
#include "vexo_hal_random.h"

#include "internal/rng.h"
#include "vexo_hal_bus.h"

#include <core/check.h>
#include <core/mutex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// After a seed error the device's data register and its pipeline hold suspect words.
constexpr int kWordsDiscardedAfterSeedError = 12;

VexoMutex* vexo_hal_rng_mutex = nullptr;

} // namespace

extern "C" {

void vexo_hal_random_init(void) {
    vexo_hal_bus_enable(VexoHalBusRNG);
    vexo_hal_rng_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    // Comes last because the seed is read through vexo_hal_random_enable, which stops the system
    // while the mutex is still null.
    std::srand(vexo_hal_random_get());
}

uint32_t vexo_hal_random_get(void) {
    vexo_hal_random_enable();
    const uint32_t word = vexo_hal_random_read_rng();
    vexo_hal_random_disable();
    return word;
}

void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    vexo_check(buf != nullptr && len > 0);
    vexo_hal_random_enable();
    for (uint32_t offset = 0; offset < len; offset += sizeof(uint32_t)) {
        const uint32_t word = vexo_hal_random_read_rng();
        // For a len of 10 the offsets are 0, 4 and 8 and the copies 4, 4 and 2 bytes.
        std::memcpy(buf + offset, &word, std::min<uint32_t>(sizeof word, len - offset));
    }
    vexo_hal_random_disable();
}

void vexo_hal_random_enable(void) {
    vexo_check(vexo_hal_rng_mutex != nullptr);
    vexo_check(vexo_mutex_acquire(vexo_hal_rng_mutex, VexoWaitForever) == VexoStatusOk);
    vexo_hal::rng::enable();
}

void vexo_hal_random_disable(void) {
    // Off before the release, or this could switch the generator off under the next holder.
    vexo_hal::rng::disable();
    vexo_check(vexo_mutex_release(vexo_hal_rng_mutex) == VexoStatusOk);
}

uint32_t vexo_hal_random_read_rng(void) {
    for (;;) {
        if (vexo_hal::rng::data_ready()) {
            return vexo_hal::rng::read_data();
        }
        if (vexo_hal::rng::clock_error()) {
            vexo_hal::rng::clear_clock_error();
        }
        if (vexo_hal::rng::seed_error()) {
            vexo_hal::rng::clear_seed_error();
            for (int i = 0; i < kWordsDiscardedAfterSeedError; ++i) {
                (void)vexo_hal::rng::read_data();
            }
        }
    }
}

} // extern "C"
