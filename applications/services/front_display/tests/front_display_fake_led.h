#pragma once

// A recording LED driver and row scan in place of the real ones: every call in order, the frames
// sent, and the load-done callback for the test to fire.

#include "front_display_driver.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

struct FakeLed {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<int> brightness; // every set_brightness, in order
    std::vector<std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>> frames;
    // The brightness each frame went out with: the LEDs show it until the next frame.
    std::vector<int> frame_brightness;
    FrontDisplayDriverCallback callback = nullptr;
    void* context = nullptr;
};

FakeLed& fake_led();
