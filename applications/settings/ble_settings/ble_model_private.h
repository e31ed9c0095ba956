#pragma once

#include "ble_model.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The pairing limit of the next ble_model_start, so that a test need not wait five minutes. */
void ble_model_set_pairing_ms(BleModel* model, uint32_t ms);

#ifdef __cplusplus
}
#endif
