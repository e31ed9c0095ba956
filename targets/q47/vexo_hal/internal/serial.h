#pragma once

// The host's serial line: one record per port that holds what the device keeps in the USART's
// registers, FIFOs and DMA channels, and the credit bookkeeping of the board wire. Shared by the
// port operations, the transfers and the wire side; tests reach the counters through here.

#include "vexo_hal_interrupt.h"
#include "vexo_hal_serial.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace vexo_hal::serial {

constexpr size_t kTxFifo = 256;
// The room the port grants the board: the receive FIFO and the line's buffer beyond it.
constexpr size_t kRxBuffer = 4096;

struct Line {
    // Taken by the owner's thread, the wire's reader and the interrupt handlers, never while
    // entering a critical section.
    std::mutex mutex;
    std::condition_variable changed;

    VexoHalSerialHandle* handle = nullptr;
    bool initialised = false;
    bool enabled = false;
    uint8_t direction = VexoHalSerialDirectionNone;
    uint8_t data_bits = VexoHalSerialConfigDataBits8;
    uint8_t parity = VexoHalSerialConfigParityNone;
    uint8_t stop_bits = VexoHalSerialConfigStopBits1;
    uint8_t flow = VexoHalSerialHwFlowControlNone;
    uint32_t prescaler = 1;
    uint32_t brr = 0;
    bool over8 = false;

    VexoHalSerialRxCallback rx_callback = nullptr;
    void* rx_callback_context = nullptr;
    VexoHalSerialTxCallback tx_callback = nullptr;
    void* tx_callback_context = nullptr;
    VexoHalSerialCtsCallback cts_callback = nullptr;
    void* cts_callback_context = nullptr;

    std::vector<uint8_t> tx_fifo;
    uint64_t tx_credit = 0;
    const uint8_t* dma_tx = nullptr;
    size_t dma_tx_size = 0;
    size_t dma_tx_done = 0;
    bool dma_tx_active = false;

    std::deque<uint8_t> rx;
    uint8_t rx_errors = 0; // VexoHalSerialRxEvent error bits not yet reported
    uint32_t rx_outstanding = 0; // credit granted to the board and not yet used
    uint8_t* dma_rx = nullptr;
    size_t dma_rx_size = 0;
    size_t dma_rx_done = 0;
    bool dma_rx_active = false;

    bool async_rx = false;
    bool async_errors = false;
    // Set once the channels below are taken; read without the lock by the raisers.
    std::atomic<bool> dma_ready{false};
    uint32_t dma_tx_channel = 0;
    uint32_t dma_rx_channel = 0;

    bool abr_armed = false;
    bool abr_done = false;
    uint8_t abr_mode = 0;
};

Line& line(VexoHalSerialId id);
VexoHalInterruptId usart_interrupt(VexoHalSerialId id);

// Moves what may leave now (FIFO first, then the DMA buffer) onto the wire. Returns true when a
// DMA transmission finished, whose interrupt the caller raises after letting go of the lock.
// Holds line.mutex.
bool pump_locked(VexoHalSerialId id, Line& line);
// Moves received bytes into an armed DMA buffer. True when it filled up (raise its interrupt).
// Holds line.mutex.
bool fill_dma_locked(Line& line);
// Grants the board the room that opened up in the receive buffer. Holds line.mutex.
void grant_locked(VexoHalSerialId id, Line& line);
// Tells the board the port's frame format and whether it is on. Holds line.mutex.
void report_config_locked(VexoHalSerialId id, const Line& line);
// Raises the interrupts a change made due: the DMA channels' and the port's own.
void raise_dma_tx(Line& line);
void raise_dma_rx(Line& line);
void raise_async(VexoHalSerialId id);

// Registers the serial kinds and the CTS observer with the wire. Idempotent.
void attach_to_wire();

} // namespace vexo_hal::serial
