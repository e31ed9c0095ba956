// libFuzzer target for the profile and snapshot readers: every input goes to both readers as a
// payload without a terminator, so AddressSanitizer stops any read past its length. What a
// reader takes must write out again and read back to the same text, so a value the reader lets
// through but the writer cannot reproduce (a cut inside a character, a number that changes on the
// way) ends the run too.

#include "kuvo_timer.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {

// Misuse checks end here instead of in the runtime's crash report.
__attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

} // extern "C"

namespace {

std::string take(char* text) {
    if(text == nullptr) {
        std::abort();
    }
    std::string copy = text;
    std::free(text);
    return copy;
}

void round_trip_profile(const uint8_t* data, size_t size) {
    KuvoTimerProfile profile{};
    if(!kuvo_timer_profile_deserialize(&profile, reinterpret_cast<const char*>(data), size)) {
        return;
    }
    (void)kuvo_timer_profile_is_valid(&profile);
    const std::string first = take(kuvo_timer_profile_serialize(&profile));
    KuvoTimerProfile again{};
    if(!kuvo_timer_profile_deserialize(&again, first.data(), first.size()) ||
       take(kuvo_timer_profile_serialize(&again)) != first) {
        std::abort();
    }
}

void round_trip_snapshot(const uint8_t* data, size_t size) {
    KuvoTimerSnapshot snapshot{};
    if(!kuvo_timer_snapshot_deserialize(&snapshot, reinterpret_cast<const char*>(data), size)) {
        return;
    }
    (void)kuvo_timer_snapshot_is_valid(&snapshot);
    const std::string first = take(kuvo_timer_snapshot_serialize(&snapshot));
    KuvoTimerSnapshot again{};
    if(!kuvo_timer_snapshot_deserialize(&again, first.data(), first.size()) ||
       take(kuvo_timer_snapshot_serialize(&again)) != first) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes: libFuzzer's own buffer may be followed by readable bytes.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(copy.get(), data, size);
    round_trip_profile(copy.get(), size);
    round_trip_snapshot(copy.get(), size);
    return 0;
}
