/*
 * Defines the driver and scan functions under their real names, so the service links against a
 * recorder instead of hardware. Each call that matters is logged in one shared FakeLed under its
 * mutex, as the service thread writes while the test reads. No transfer completes by itself: the
 * test must fire the stored callback.
 */
#include "front_display_fake_led.h"

#include "front_display_scan.h"

#include <cstring>

FakeLed& fake_led() {
    static FakeLed fake;
    return fake;
}

namespace {

void record(const std::string& call) {
    std::lock_guard guard(fake_led().mutex);
    fake_led().calls.push_back(call);
}

} // namespace

extern "C" {

void front_display_driver_init(uint8_t initial_brightness) {
    record("driver_init " + std::to_string(initial_brightness));
}
void front_display_driver_deinit(void) {
    record("driver_deinit");
}
void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context) {
    // Pushes to calls directly, because record() would lock the same non-recursive mutex again.
    std::lock_guard guard(fake_led().mutex);
    fake_led().callback = callback;
    fake_led().context = context;
    fake_led().calls.push_back("set_callback");
}
void front_display_driver_start(void) {
    record("driver_start");
}
void front_display_driver_send_frame(const uint8_t* frame) {
    std::lock_guard guard(fake_led().mutex);
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> copy{};
    std::memcpy(copy.data(), frame, copy.size());
    fake_led().frames.push_back(copy);
    // Keeps one entry per frame; -1 means no set_brightness came before, as driver_init's value is
    // not counted.
    fake_led().frame_brightness.push_back(fake_led().brightness.empty() ? -1 : fake_led().brightness.back());
    fake_led().calls.push_back("send " + std::to_string(frame[0]));
}
void front_display_driver_set_brightness(uint8_t brightness) {
    std::lock_guard guard(fake_led().mutex);
    fake_led().brightness.push_back(brightness);
}
void front_display_scan_init(void) {
    record("scan_init");
}
void front_display_scan_deinit(void) {
    record("scan_deinit");
}
void front_display_scan_start(void) {
    record("scan_start");
}
void front_display_scan_output_enable(bool) {}
void front_display_scan_data_sync_enable(void) {}

} // extern "C"
