/*
 * Backs ble_forget with two process-wide atomics, the answer a test sets and a call count that
 * nothing here resets.
 */
#include "fake_ble.h"

#include <atomic>

namespace {

std::atomic<bool> forget_result{false};
std::atomic<size_t> forget_calls{0};

} // namespace

void fake_ble_set_forget_result(bool result) {
    forget_result = result;
}

size_t fake_ble_forget_calls() {
    return forget_calls;
}

extern "C" bool ble_forget(Ble*) {
    ++forget_calls;
    return forget_result;
}
