#pragma once

/*
 * Serial control: the thread "SerialControlDriver" owns the six port handles and hands each to
 * one user at a time; it also attaches the log output to the log port (USART6, 230400 baud)
 * whenever no other user holds that port.
 *
 * Every call posts a message to the control thread (waiting for queue space without limit) and
 * blocks until the thread has handled it, so call from threads only, never from interrupt
 * context or a critical section. The control never frees what it created.
 *
 * The log handler never blocks its logging thread. What the port does not take at once (a new
 * image logs before the board's first credit; nobody reads the log port) waits in a hold of
 * 8 KiB that the control thread moves on as credit arrives; what does not fit, or waits 5 s
 * without progress, is dropped a whole line at a time, counted, and announced in front of the
 * next line that goes out: "(N log lines dropped)".
 */

#include "vexo_hal_serial.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_SERIAL_LOG_ID VexoHalSerialIdUsart6
#define VEXO_HAL_SERIAL_LOG_BAUD_RATE 230400u
#define VEXO_HAL_SERIAL_LOG_BAUD_MIN 9600u
#define VEXO_HAL_SERIAL_LOG_BAUD_MAX 4000000u

/** Late init in "Init": creates the control and its thread (768-byte stack, priority Highest)
 * and attaches logging to USART6 at 230400 baud. While a board is connected the log leaves
 * through the port alone (the standard-error handler of start-up is removed); without a board
 * it keeps going to standard error. */
void vexo_hal_serial_control_init(void);

/** The port's handle, or NULL when it is in use. Acquiring the log port detaches logging from it
 * first. Blocks until the control thread answered. */
VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id);

/** De-initialises the port and marks it free; releasing the log port attaches logging to it
 * again. Releasing a free handle stops the system. */
void vexo_hal_serial_control_release(VexoHalSerialHandle* handle);

/** Moves logging to `serial_id` (VexoHalSerialIdMax: logging off) at `baud_rate`
 * (9600..4,000,000 and supported by the port; misuse stops the system). Does nothing before the
 * control exists. When the port is in use, logging stays off until it is released. */
void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate);

/** Log bytes dropped because the log port did not take them in time. Any context. */
uint32_t vexo_hal_serial_control_get_log_dropped(void);

#ifdef __cplusplus
}
#endif
