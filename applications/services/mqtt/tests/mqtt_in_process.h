#pragma once

// What the client needs around it when it runs in a test's process rather than on the device:
// the board's identity, random numbers and the Wi-Fi state as the hardware layer and the Wi-Fi
// service give them (mqtt_in_process.cpp), and loopback helpers.

#include <cstdint>
#include <functional>

namespace mqtt_in_process {

// The identity's bytes are 0 to 11: the device's serial.
inline constexpr const char* kSerial = "000102030405060708090a0b";

// A loopback port nobody listens on at the moment.
uint16_t free_port();

// Polls `condition` every 20 ms until it holds or `seconds` passed; true when it held.
bool wait_for(const std::function<bool()>& condition, int seconds = 15);

} // namespace mqtt_in_process
