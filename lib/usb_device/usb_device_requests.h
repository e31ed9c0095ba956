#pragma once

// The core's decisions without the controller: one setup packet or one bus event in, the reply
// and the events out. Shared by the core and its tests; the owner's thread only.

#include "usb_device.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace usb_device {

constexpr size_t kInterfacesMax = 8;

struct State {
    bool attached = false;
    bool suspended = false;
    bool high_speed = false;
    uint8_t address = 0;
    uint8_t configuration = 0;
    std::array<uint8_t, kInterfacesMax> alternate{};
};

struct Reply {
    bool stall = false;
    std::vector<uint8_t> data; // already cut to wLength
};

// Answers one control transfer; bus-state changes it implies go to callbacks->event.
Reply handle_setup(State& state, const UsbDeviceCallbacks& callbacks, void* context, const uint8_t setup[8],
                   std::span<const uint8_t> data);

enum class Bus { Attach, Reset, Suspend, Resume, Detach };
void handle_bus(State& state, const UsbDeviceCallbacks& callbacks, void* context, Bus event, bool high_speed = false);

// A string as its descriptor: UTF-8 `text` as UTF-16 units, cut to 32 characters.
std::vector<uint16_t> string_descriptor(const char* text);

} // namespace usb_device
