#pragma once

// The light sensor's formula alone, for the driver and its tests.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Lux from the two channels at integration time 218 and gain 1. Pure. */
float bh1730_lux_from_channels(uint16_t data0, uint16_t data1);

#ifdef __cplusplus
}
#endif
