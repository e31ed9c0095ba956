#pragma once

// The record "power" as storage sees it, for tests while no power service is linked: an object
// whose event channel a test publishes on.

#include <cstdint>

// Creates the record "power" once per process.
void power_stand_in_create();
// Publishes an event of `type` on the power channel from the calling thread.
void power_stand_in_publish(uint8_t type);

constexpr uint8_t kPowerEventShutdownType = 11;
constexpr uint8_t kPowerEventReviveType = 12;
