#pragma once

// The power figures' page, apart from where the figures come from.

#include <power.h>

#include <string>

std::string system_settings_power_text(const PowerInfo& info, float battery_celsius);
