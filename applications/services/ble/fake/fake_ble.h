#pragma once

// A stand-in for the Bluetooth LE service in unit tests of its callers: ble_forget answers what
// the test set and counts its calls. Compiled into the test program itself.

#include <ble.h>

#include <cstddef>

void fake_ble_set_forget_result(bool result);
size_t fake_ble_forget_calls();
