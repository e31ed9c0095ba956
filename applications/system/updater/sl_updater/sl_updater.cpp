// The flasher's session: the port, the co-processor's reset, the loop with its idle timer and
// tick, the serial interrupt, and the file and port behind the Kermit sender.

#include "sl_updater_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vexo_hal_power.h>
#include <vexo_hal_serial_control.h>

#include <algorithm>
#include <array>
#include <cstring>

// Indexed by the throttle, fastest rate first. The digits in the first column follow no order, so
// a row must be moved as a whole and its place in the table kept in step with the throttle
// numbers.
const SlUpdaterBaudRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

// A send may take as long as the line needs for it, twice over, and a second more.
uint32_t send_timeout_ms(uint32_t baud, size_t size) {
    // Ten bits on the line per byte. A full Kermit packet of 9032 bytes gets 196 + 1000 ms at
    // 921600 baud and 18816 + 1000 ms at 9600. The lower bound of 1 prevents a division by zero.
    return static_cast<uint32_t>(2 * size * 10 * 1000 / std::max<uint32_t>(baud, 1)) + 1000;
}

// Runs in the serial interrupt, so it only moves bytes into the queue and counts trouble in
// atomics; logging and decisions are left to the session's thread.
void on_serial_rx(VexoHalSerialHandle* handle, uint32_t events, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    if (events & (VexoHalSerialRxEventFrameError | VexoHalSerialRxEventNoiseError | VexoHalSerialRxEventParityError
                  | VexoHalSerialRxEventOverrunError)) {
        // Line errors alone do not end a session. inner_run reports their number at the end, and a
        // damaged Kermit reply is caught by its check.
        updater->rx_line_errors.fetch_add(1);
    }
    std::array<uint8_t, 64> chunk{};
    for (;;) {
        size_t count = 0;
        while (count < chunk.size() && vexo_hal_serial_rx_available(handle)) {
            chunk[count++] = vexo_hal_serial_rx(handle);
        }
        // Ends only when a whole pass finds nothing, so bytes that arrive while a chunk is being
        // queued are taken as well.
        if (count == 0) {
            return;
        }
        // The queue is the session's only receive buffer: what does not fit is lost, and the
        // session learns of it instead of the system stopping.
        const size_t queued = vexo_stream_buffer_send(updater->rx_buffer, chunk.data(), count, 0);
        if (queued < count) {
            updater->rx_dropped.fetch_add(static_cast<uint32_t>(count - queued));
        }
    }
}

// Empties the queue into rx_string first and then calls sl_updater_process once for the whole lot,
// so a line split over several chunks is seen joined.
void on_rx_buffer(VexoEventLoopObject*, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Small pieces: the session runs on a command's thread, whose stack is small.
    std::array<uint8_t, 128> chunk{};
    size_t count = 0;
    for (size_t n; (n = vexo_stream_buffer_receive(updater->rx_buffer, chunk.data(), chunk.size(), 0)) > 0;) {
        count += n;
        // The bootloader talks text and Kermit packets, neither of which holds a NUL.
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i] != 0) {
                vexo_string_push_back(updater->rx_string, static_cast<char>(chunk[i]));
            }
        }
    }
    // After a stop the queue is still drained, but nothing is acted on; inner_run clears the
    // leftover text before the next session.
    if (updater->stopping || count == 0) {
        return;
    }
    // Read and cleared in one atomic step, so a drop the interrupt counts at the same moment is
    // not lost. With bytes missing, the text and packets can no longer be relied on, and the
    // session ends before they are looked at.
    if (const uint32_t dropped = updater->rx_dropped.exchange(0); dropped > 0) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Receive buffer overflow: %lu bytes dropped", static_cast<unsigned long>(dropped));
        sl_updater_stop(updater);
        return;
    }
    vexo_event_loop_timer_restart(updater->idle_timer);
    sl_updater_process(updater);
}

// Silence ends the session, except for the first expiry while the install is awaited: that one
// swaps the short interval for the install timeout. With 60 seconds the interval goes from 3000 to
// 60000 ms, and the next expiry finds the two equal and stops. An install timeout of 3 seconds
// equals the short interval already and stops at the first expiry.
void on_idle_timer(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    if (updater->stopping) {
        return;
    }
    const uint32_t install_ms = updater->install_timeout_seconds * 1000u;
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall
        && vexo_event_loop_timer_get_interval(updater->idle_timer) != install_ms) {
        VEXO_LOG_I(SL_UPDATER_TAG, "Setting install timeout to %d seconds", updater->install_timeout_seconds);
        // Marks the start of the long wait, from which on_tick works out its percentage.
        updater->install_wait_start = vexo_get_tick();
        vexo_event_loop_timer_start(updater->idle_timer, install_ms);
        return;
    }
    VEXO_LOG_W(SL_UPDATER_TAG, "Watchdog expired");
    sl_updater_stop(updater);
}

// Reports the install's progress, but only once on_idle_timer has switched to the long interval:
// before that install_wait_start has not been set for this session. The test for 0 also protects
// the division below.
void on_tick(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_ms = updater->install_timeout_seconds * 1000u;
    if (updater->stopping || updater->bootloader_state != Si917BootloaderStateWaitInstall || install_ms == 0
        || vexo_event_loop_timer_get_interval(updater->idle_timer) != install_ms) {
        return;
    }
    // The unsigned difference stays right when the tick counter wraps. The cap keeps a late tick
    // from reporting more than 100; 15000 of 60000 ms gives 25.
    const uint32_t elapsed = std::min(vexo_get_tick() - updater->install_wait_start, install_ms);
    sl_updater_report_progress(updater, SlUpdaterProgressPhaseAwaitingInstall,
                               static_cast<uint8_t>(uint64_t{elapsed} * 100 / install_ms));
}

size_t kermit_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    const size_t got = storage_file_read(updater->firmware_file, buffer, length);
    const uint64_t position = storage_file_tell(updater->firmware_file);
    // Counts bytes read from the file, not bytes acknowledged. The + 1 avoids dividing by zero for
    // an empty file and keeps the upload below 100: a file of 999 bytes ends at 99.
    sl_updater_report_progress(updater, SlUpdaterProgressPhaseUploading,
                               static_cast<uint8_t>(position * 100 / (updater->file_size + 1)));
    return got;
}

size_t kermit_serial_send(void* context, const uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Reduces a partial send to 0, which send_packet in kermit.cpp treats as a failure like any
    // other short count.
    return sl_updater_send(updater, buffer, length) ? length : 0;
}

bool open_port(SlUpdater* updater) {
    updater->serial_handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
    if (updater->serial_handle == nullptr) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Bootloader port is in use");
        return false;
    }
    vexo_hal_serial_init(updater->serial_handle, kSlUpdaterSessionBaud);
    // Kept beside the port's real rate because sl_updater_send computes its timeout from it;
    // whoever changes the rate must change both.
    updater->line_baud = kSlUpdaterSessionBaud;
    // The callback goes in before reception starts, so the first byte already finds its handler.
    vexo_hal_serial_set_rx_callback(updater->serial_handle, on_serial_rx, updater);
    vexo_hal_serial_async_rx_start(updater->serial_handle, true);
    return true;
}

// Undoes open_port in reverse: reception stops before the callback is removed and the port
// released, so the interrupt does not run on a handle that has been given back.
void close_port(SlUpdater* updater) {
    vexo_hal_serial_async_rx_stop(updater->serial_handle);
    vexo_hal_serial_set_rx_callback(updater->serial_handle, nullptr, nullptr);
    vexo_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = nullptr;
}

// One session from a clean slate to the released port, shared by flashing and probing. All
// leftovers are cleared before the port opens, because from then on the interrupt may add bytes
// and counts.
SlUpdaterStatus inner_run(SlUpdater* updater) {
    // Turns the accepted value 6 into 5, the last row of the rate table.
    updater->baud_throttle = std::min<uint8_t>(updater->baud_throttle, SL_UPDATER_BAUD_THROTTLE_MAX);
    kermit_reset(updater->kermit);
    vexo_stream_buffer_reset(updater->rx_buffer);
    vexo_string_reset(updater->rx_string);
    updater->rx_dropped.store(0);
    updater->rx_line_errors.store(0);
    updater->stopping = false;
    updater->bootloader_state = Si917BootloaderStateInit;
    if (!open_port(updater)) {
        return SlUpdaterStatusFailure;
    }
    vexo_event_loop_timer_start(updater->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    // The port is already listening here, so what the bootloader says first is not missed.
    vexo_hal_power_reset_917(true);
    const uint8_t wake = 0x00;
    if (sl_updater_send(updater, &wake, 1)) {
        // Blocks here while the callbacks above do the work, until sl_updater_stop is called. If
        // the byte before it did not go out, the loop is not entered and the cleanup below still
        // runs.
        vexo_event_loop_run(updater->event_loop);
    } else {
        VEXO_LOG_E(SL_UPDATER_TAG, "Bootloader port does not send");
    }
    vexo_event_loop_timer_stop(updater->idle_timer);
    // Whatever the outcome, the co-processor leaves its bootloader for a normal start.
    vexo_hal_power_reset_917(false);
    close_port(updater);
    // Read once the port is closed, when the interrupt can add no more.
    if (const uint32_t errors = updater->rx_line_errors.load(); errors > 0) {
        VEXO_LOG_W(SL_UPDATER_TAG, "Line errors during the session: %lu", static_cast<unsigned long>(errors));
    }
    // Only the state reached decides: a timeout, an overflow and a refused file all end as
    // Failure. A probe is judged by the same state.
    return updater->bootloader_state == Si917BootloaderStateInstallSuccess ? SlUpdaterStatusOk
                                                                             : SlUpdaterStatusFailure;
}

} // namespace

// Needs an open port. Returns true only when all bytes went out, but restarts the idle timer
// either way.
bool sl_updater_send(SlUpdater* updater, const uint8_t* data, size_t size) {
    const size_t sent =
        vexo_hal_serial_tx(updater->serial_handle, data, size, send_timeout_ms(updater->line_baud, size));
    // Silence is counted from when this side stopped talking: a long packet at a slow rate is
    // not the bootloader's silence.
    vexo_event_loop_timer_restart(updater->idle_timer);
    return sent == size;
}

bool sl_updater_send_text(SlUpdater* updater, const char* text) {
    return sl_updater_send(updater, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// May be called several times in a session; only the first call has an effect. The flag also
// silences the timer, tick and receive handlers that still run before the loop ends, and inner_run
// clears it for the next session.
void sl_updater_stop(SlUpdater* updater) {
    if (!updater->stopping) {
        updater->stopping = true;
        VEXO_LOG_I(SL_UPDATER_TAG, "Stopping event loop, state: %d", updater->bootloader_state);
        vexo_event_loop_stop(updater->event_loop);
    }
}

void sl_updater_report_progress(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    if (updater->progress_callback != nullptr) {
        updater->progress_callback(phase, percent, updater->progress_callback_context);
    }
}

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    VEXO_LOG_I(SL_UPDATER_TAG, "Starting");
    auto* updater = new SlUpdater();
    updater->event_loop = vexo_event_loop_alloc();
    updater->rx_buffer = vexo_stream_buffer_alloc(kSlUpdaterRxBufferSize, 1);
    updater->rx_string = vexo_string_alloc();
    updater->kermit = new kermit_t();
    // May be local, since kermit_init copies it; the updater itself becomes the context of both
    // functions.
    const kermit_io_t io{kermit_file_read, kermit_serial_send};
    kermit_init(updater->kermit, &io, updater);
    updater->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    // Created here but not started; inner_run starts it for each session and stops it afterwards.
    updater->idle_timer =
        vexo_event_loop_timer_alloc(updater->event_loop, on_idle_timer, VexoEventLoopTimerTypePeriodic, updater);
    vexo_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, VexoEventLoopEventIn, on_rx_buffer,
                                            updater);
    vexo_event_loop_tick_set(updater->event_loop, kSlUpdaterTickMs, on_tick, updater);
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    vexo_check(updater != nullptr);
    // Tick, queue and timer are detached while the loop still exists, and the queue is freed only
    // after that. The file goes before the storage record it was allocated from.
    vexo_event_loop_tick_set(updater->event_loop, 0, nullptr, nullptr);
    vexo_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    vexo_event_loop_timer_free(updater->idle_timer);
    vexo_event_loop_free(updater->event_loop);
    storage_file_free(updater->firmware_file);
    vexo_record_close(RECORD_STORAGE);
    delete updater->kermit;
    vexo_string_free(updater->rx_string);
    vexo_stream_buffer_free(updater->rx_buffer);
    delete updater;
    VEXO_LOG_I(SL_UPDATER_TAG, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    vexo_check(updater != nullptr);
    // Only the pointers are kept, so the context must stay valid for as long as sessions may
    // report to it.
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    vexo_check(updater != nullptr && firmware_path != nullptr);
    // One more than the table holds is let through on purpose: inner_run lowers it to the slowest
    // rate.
    vexo_check(baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX + 1);
    // Opened before the port and the co-processor are touched, so a wrong path does not reset
    // anything.
    if (!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(SL_UPDATER_TAG, "Failed to open firmware file");
        storage_file_close(updater->firmware_file);
        return SlUpdaterStatusFileNotFound;
    }
    // Needed before the transfer, as kermit_file_read divides by it for the percentage.
    updater->file_size = storage_file_size(updater->firmware_file);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    updater->baud_throttle = baud_throttle;
    updater->bootloader_mode = Si917BootloaderModeDefault;
    const SlUpdaterStatus status = inner_run(updater);
    storage_file_close(updater->firmware_file);
    return status;
}

SlUpdaterStatus sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, VexoString* bootloader_version) {
    vexo_check(updater != nullptr && bootloader_version != nullptr);
    vexo_check(baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX + 1);
    updater->baud_throttle = baud_throttle;
    updater->bootloader_mode = Si917BootloaderModeProbe;
    // Borrowed for this session only. It is cleared afterwards, so that a later session does not
    // write to a string the caller may have freed, and the mode goes back to the default.
    updater->bootloader_version = bootloader_version;
    const SlUpdaterStatus status = inner_run(updater);
    updater->bootloader_version = nullptr;
    updater->bootloader_mode = Si917BootloaderModeDefault;
    return status;
}

} // extern "C"
