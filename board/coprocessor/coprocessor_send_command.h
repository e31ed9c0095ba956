#pragma once

/*
 * The control command "coprocessor_send": one frame of given bytes on a channel, as the
 * co-processor's firmware would send it, so that a test or a person can hand the firmware frames
 * no service of the model would make (malformed, out of range, unasked for).
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Adds "coprocessor_send channel=N data=HEX [size=N]". False when taken. */
bool coprocessor_send_add_command(Coprocessor* coprocessor, BoardControl* control);

#ifdef __cplusplus
}
#endif
