#pragma once

// The texts the power test shows for one reading of the power service.

#include <power.h>

#include <string>

namespace power_test {

struct Figures {
    std::string front;
    std::string back;
    // One letter for each charger report worth a log line: "r" thermal regulation, "p" pre-charge
    // timer expired, "t" trickle timer expired, "c" safety timer expired.
    std::string log_letters;
};

// `battery_celsius` is the battery temperature already converted from the thermistor reading.
Figures format_figures(const PowerInfo& info, float battery_celsius);

} // namespace power_test
