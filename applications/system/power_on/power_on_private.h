#pragma once

// For tests: how long a first start waits for the owner before powering off (900000 ms unless
// changed). Takes effect at the next start of the application.

#include <stdint.h>

void power_on_set_confirm_timeout_ms(uint32_t timeout_ms);
