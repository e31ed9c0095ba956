#pragma once

// The flasher's record and what its session (sl_updater.cpp) and its state machine
// (sl_updater_states.cpp) share.

#include "kermit.h"
#include "sl_updater.h"

#include <core/event_loop.h>
#include <core/stream_buffer.h>
#include <core/string.h>
#include <storage.h>
#include <vexo_hal_serial.h>

#include <atomic>
#include <cstdint>

#define SL_UPDATER_TAG "SlUpdater"

// The serial interrupt's queue of received bytes.
constexpr size_t kSlUpdaterRxBufferSize = 512;
// Received text the state machine has not consumed: far more than the bootloader's longest
// answer. More means a bootloader that keeps talking about something else.
constexpr size_t kSlUpdaterRxStringMax = 2 * kSlUpdaterRxBufferSize;
constexpr uint32_t kSlUpdaterSessionBaud = 115200;
constexpr uint32_t kSlUpdaterAutoBaudTimeoutMs = 13000;
constexpr uint32_t kSlUpdaterTickMs = 100;
constexpr uint32_t kSlUpdaterImageTypeDelayMs = 10;

struct SlUpdaterBaudRate {
    const char* menu_choice;
    uint32_t baud;
};
extern const SlUpdaterBaudRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1];

struct SlUpdater {
    VexoEventLoop* event_loop = nullptr;
    VexoStreamBuffer* rx_buffer = nullptr;
    VexoString* rx_string = nullptr;
    VexoString* bootloader_version = nullptr;
    VexoHalSerialHandle* serial_handle = nullptr;
    VexoEventLoopTimer* idle_timer = nullptr;
    uint8_t install_timeout_seconds = 0;
    bool is_stack_image = false;
    uint8_t baud_throttle = 0;
    Si917BootloaderState bootloader_state = Si917BootloaderStateInit;
    Si917BootloaderMode bootloader_mode = Si917BootloaderModeDefault;
    Storage* storage = nullptr;
    File* firmware_file = nullptr;
    kermit_t* kermit = nullptr;
    SlUpdaterProgressCallback progress_callback = nullptr;
    void* progress_callback_context = nullptr;

    // The session's bookkeeping.
    bool stopping = false;
    uint32_t line_baud = kSlUpdaterSessionBaud;
    uint64_t file_size = 0;
    uint32_t install_wait_start = 0;
    // Written by the serial interrupt, read and cleared by the session.
    std::atomic<uint32_t> rx_dropped{0};
    std::atomic<uint32_t> rx_line_errors{0};
};

// Sends text or bytes on the bootloader's port; false when they did not all go out in time.
bool sl_updater_send(SlUpdater* updater, const uint8_t* data, size_t size);
bool sl_updater_send_text(SlUpdater* updater, const char* text);
// Asks the loop to end the session, in the current state.
void sl_updater_stop(SlUpdater* updater);
void sl_updater_report_progress(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent);

// Hands the text gathered so far to the state machine (and again after every transition, since
// one chunk may carry the answers of two states).
void sl_updater_process(SlUpdater* updater);
