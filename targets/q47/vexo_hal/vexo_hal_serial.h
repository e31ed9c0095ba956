#pragma once

/*
 * Serial ports (USART1..3, UART4, UART5, USART6): blocking byte output, polled input,
 * interrupt-driven input with line-error events, DMA transfers in both directions, RTS/CTS flow
 * control, automatic baud-rate detection and pin-level reads.
 *
 * A port is reached through its handle, which the serial control (vexo_hal_serial_control.h)
 * hands to one owner at a time; only that owner calls the operations below. This module keeps
 * no client lists and does no buffering beyond the port's own: callbacks run in interrupt
 * context and must only signal threads.
 *
 * On the host the line is the board wire: bytes leave only against the credit the board grants
 * (its receive buffer, like a raised RTS), and, with CTS flow control on, only while the board
 * holds the CTS pin low. The receive side grants the board credit for the room in the port's
 * receive buffer, so a receiver that stops reading holds the sender back. The transmit FIFO is
 * deeper than the device's (256 bytes), so a log line leaves in one piece.
 *
 * Misuse (a null or uninitialised handle, values outside their enumerations) stops the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSerialIdUsart1 = 0,
    VexoHalSerialIdUsart2 = 1,
    VexoHalSerialIdUsart3 = 2,
    VexoHalSerialIdUart4 = 3,
    VexoHalSerialIdUart5 = 4,
    VexoHalSerialIdUsart6 = 5,
    /** Count of ports; also means "no port". */
    VexoHalSerialIdMax = 6,
} VexoHalSerialId;

typedef struct {
    VexoHalSerialId id;
    bool in_use;
} VexoHalSerialHandle;

typedef enum {
    VexoHalSerialDirectionNone = 0,
    VexoHalSerialDirectionTx = 1,
    VexoHalSerialDirectionRx = 2,
    VexoHalSerialDirectionTxRx = 3,
} VexoHalSerialDirection;

typedef enum {
    VexoHalSerialPinTx = 0,
    VexoHalSerialPinRx = 1,
    VexoHalSerialPinRts = 2,
    VexoHalSerialPinCts = 3,
} VexoHalSerialPin;

typedef enum {
    VexoHalSerialConfigDataBits7 = 0,
    VexoHalSerialConfigDataBits8 = 1,
    VexoHalSerialConfigDataBits9 = 2,
} VexoHalSerialConfigDataBits;

typedef enum {
    VexoHalSerialConfigParityNone = 0,
    VexoHalSerialConfigParityEven = 1,
    VexoHalSerialConfigParityOdd = 2,
} VexoHalSerialConfigParity;

typedef enum {
    VexoHalSerialConfigStopBits0_5 = 0,
    VexoHalSerialConfigStopBits1 = 1,
    VexoHalSerialConfigStopBits1_5 = 2,
    VexoHalSerialConfigStopBits2 = 3,
} VexoHalSerialConfigStopBits;

typedef enum {
    VexoHalSerialHwFlowControlNone = 0,
    VexoHalSerialHwFlowControlRts = 1,
    VexoHalSerialHwFlowControlCts = 2,
    VexoHalSerialHwFlowControlRtsCts = 3,
} VexoHalSerialHwFlowControl;

typedef enum {
    VexoHalSerialAutoBaudRateModeStartBit = 0,
    VexoHalSerialAutoBaudRateModeFallingEdge = 1,
    VexoHalSerialAutoBaudRateMode0x7FFrame = 2,
    VexoHalSerialAutoBaudRateMode0x55Frame = 3,
} VexoHalSerialAutoBaudRateMode;

/** Bits; one callback may report several. */
typedef enum {
    VexoHalSerialRxEventData = 1,
    VexoHalSerialRxEventIdle = 2,
    VexoHalSerialRxEventFrameError = 4,
    VexoHalSerialRxEventNoiseError = 8,
    VexoHalSerialRxEventParityError = 16,
    VexoHalSerialRxEventOverrunError = 32,
} VexoHalSerialRxEvent;

typedef enum {
    VexoHalSerialTxEventComplete = 1,
} VexoHalSerialTxEvent;

/** Interrupt context. `events` holds VexoHalSerialRxEvent bits. */
typedef void (*VexoHalSerialRxCallback)(VexoHalSerialHandle* handle, uint32_t events, void* context);
/** Interrupt context. */
typedef void (*VexoHalSerialTxCallback)(VexoHalSerialHandle* handle, VexoHalSerialTxEvent event, void* context);

/** Lowest and highest rate a port takes. */
#define VEXO_HAL_SERIAL_BAUD_MIN 10u
#define VEXO_HAL_SERIAL_BAUD_MAX 20000000u
/** Above this rate a port samples 8 times per bit instead of 16. */
#define VEXO_HAL_SERIAL_OVERSAMPLING_16_MAX 10000000u

/** Allocates the port's state, clocks it, sets TxRx, 8N1 at `baud_rate`, no flow control,
 * enables it and flushes both directions. An initialised port or an unknown id ("Invalid serial
 * id") stops the system. Owner's thread. */
void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud_rate);
/** Disables the port, releases its pins, stops its clock and frees its state (interrupt
 * handlers and DMA channels included). A port that is not initialised is left alone. */
void vexo_hal_serial_deinit(VexoHalSerialHandle* handle);
/** True between init and deinit. */
bool vexo_hal_serial_is_initialized(const VexoHalSerialHandle* handle);

void vexo_hal_serial_set_transfer_direction(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);
/** Suspends the port around the change when it is enabled. */
void vexo_hal_serial_set_config(
    VexoHalSerialHandle* handle,
    VexoHalSerialConfigDataBits data_bits,
    VexoHalSerialConfigParity parity,
    VexoHalSerialConfigStopBits stop_bits);
/** 10..20,000,000. */
bool vexo_hal_serial_is_baud_rate_supported(VexoHalSerialHandle* handle, uint32_t baud);
/** 16-times oversampling up to 10,000,000 baud, 8-times above; the smallest kernel-clock
 * prescaler that keeps the divisor in range. An unsupported rate stops the system. */
void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud);
/** The rate the registers give (the divisor rounds, so it may differ from the one asked for). */
uint32_t vexo_hal_serial_get_baud_rate(VexoHalSerialHandle* handle);
/** True when the port samples 8 times per bit. */
bool vexo_hal_serial_is_oversampling_8(VexoHalSerialHandle* handle);
/** Only for ports with RTS and CTS pins (USART1); others are left alone. */
void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl mode);
/** Arms automatic baud-rate detection and waits, yielding, at most `timeout_ms`. True only when a
 * character of the mode's form arrived in time (0x55 for the 0x55 frame mode). */
bool vexo_hal_serial_set_auto_baud_rate(
    VexoHalSerialHandle* handle, VexoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);

/** Writes as the transmit FIFO has room; the timeout (VexoWaitForever: none) covers the whole
 * buffer. Returns the bytes written, fewer on timeout; with timeout 0 it never waits. A null
 * buffer or size 0 stops the system. Owner's thread; the log handler may call it from any
 * context with timeout 0. */
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
/** Waits at most `timeout_ms` until the transmit FIFO is empty. */
bool vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle, uint32_t timeout_ms);
/** Polled input: a byte waits / take it (0 when none waits). Any context. */
bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle);
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle);

void vexo_hal_serial_set_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxCallback callback, void* context);
void vexo_hal_serial_set_tx_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback callback, void* context);

/** Called in interrupt context after the port's CTS input changed level (the port's CTS
 * interrupt); it reads the pin itself. Only USART1 has the pin. */
typedef void (*VexoHalSerialCtsCallback)(VexoHalSerialHandle* handle, void* context);
/** Installs (or, with NULL, removes) the CTS callback; deinit removes it too. */
void vexo_hal_serial_set_cts_callback(VexoHalSerialHandle* handle, VexoHalSerialCtsCallback callback, void* context);

/** Installs the port's interrupt handler: each interrupt reports, in one rx callback, Data when
 * a byte waits and each line error found (clearing it); errors only when `report_errors`. */
void vexo_hal_serial_async_rx_start(VexoHalSerialHandle* handle, bool report_errors);
void vexo_hal_serial_async_rx_stop(VexoHalSerialHandle* handle);

/** Takes one DMA channel per direction (none free stops the system) and installs their
 * transfer-complete handlers. */
void vexo_hal_serial_dma_init(VexoHalSerialHandle* handle);
/** Starts sending `size` bytes of `buffer`, which must stay untouched until the tx callback
 * reports Complete. Any thread; does not block. */
void vexo_hal_serial_dma_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size);
/** Starts receiving exactly `size` bytes into `buffer`; the rx callback reports Data once they
 * are all there. Null buffer or size 0 stops the system. */
void vexo_hal_serial_dma_rx_start(VexoHalSerialHandle* handle, uint8_t* buffer, size_t size);

/** The input level of one of the port's pins; a pin the port does not have reads high (idle).
 * Any context. */
bool vexo_hal_serial_get_pin_state(VexoHalSerialHandle* handle, VexoHalSerialPin pin);

void vexo_hal_serial_suspend(VexoHalSerialHandle* handle);
void vexo_hal_serial_resume(VexoHalSerialHandle* handle);
bool vexo_hal_serial_is_enabled(VexoHalSerialHandle* handle);
/** Flushes the transmit side (waits until its FIFO is empty) and/or drops what was received. */
void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
