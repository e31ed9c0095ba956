// The streamer's life, its outputs and its thread: sampling, compressing and handing over.

#include "screen_streamer.h"

#include "screen_streamer_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <toolbox/color.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/rle.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kThreadStackSize = 1024;
constexpr uint32_t kCommandQueueLength = 2;

struct DisplayFormat {
    ScreenStreamerPixelFormat pixel_format;
    uint32_t width;
    uint32_t height;
    size_t frame_bytes;     // as streamed, uncompressed
    size_t rle_block_size;  // one pixel, or for 4-bit grey one byte pair
};

// Indexed by GuiDisplayId.
constexpr DisplayFormat kDisplayFormats[GuiDisplayIdMax] = {
    {ScreenStreamerPixelFormatR8G8B8, 72, 16, 72 * 16 * 3, 3},
    {ScreenStreamerPixelFormatL4, 160, 80, 160 * 80 / 2, 2},
};
static_assert(GuiDisplayIdFront == 0 && GuiDisplayIdBack == 1);

uint32_t kernel_clock(void*) {
    return vexo_get_tick();
}

uint32_t now(const ScreenStreamer* streamer) {
    return streamer->clock(streamer->clock_context);
}

void lock_outputs(ScreenStreamer* streamer) {
    vexo_check(vexo_mutex_acquire(streamer->outputs_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock_outputs(ScreenStreamer* streamer) {
    vexo_check(vexo_mutex_release(streamer->outputs_mutex) == VexoStatusOk);
}

ScreenStreamerOutput& output_of(ScreenStreamer* streamer, StatePublisherTransportClass transport_class) {
    vexo_check(static_cast<uint32_t>(transport_class) < StatePublisherTransportClassMax);
    return streamer->outputs[transport_class];
}

// The thread rereads every output when it takes the message, so one pending message covers any
// number of changes. Posting never waits: callers (the web server's and the MQTT thread, through
// the publisher) must not stall behind a streamer that waits in its callback. The outputs lock is
// held, so the flag and the queue agree.
void notify_outputs_changed(ScreenStreamer* streamer) {
    if(!streamer->thread_started || streamer->outputs_change_pending) return;
    const uint8_t command = MSG_OUTPUTS_CHANGED;
    // The queue holds at most this one message and MSG_STOP: there is always room.
    vexo_check(vexo_message_queue_put(streamer->thread_command_queue, &command, 0) == VexoStatusOk);
    streamer->outputs_change_pending = true;
}

// Copies the display's frame (the back display's packed to 4 bits) and compresses the copy.
ScreenStreamerFrame take_frame(ScreenStreamer* streamer) {
    gui_lock(streamer->gui);
    const uint8_t* frame_buffer = gui_display_get_frame_buffer(streamer->gui, streamer->display_id);
    if(streamer->pixel_format == ScreenStreamerPixelFormatL4) {
        color_buf_l8_to_l4(streamer->conversion_buf, frame_buffer, streamer->conversion_buf_size * 2);
    } else {
        memcpy(streamer->conversion_buf, frame_buffer, streamer->conversion_buf_size);
    }
    gui_unlock(streamer->gui);

    ScreenStreamerFrame frame{streamer->image_w, streamer->image_h, streamer->pixel_format,
                              ScreenStreamerCompressionPlain, streamer->conversion_buf,
                              streamer->conversion_buf_size};
    size_t compressed_size = 0;
    if(rle_compress(streamer->conversion_buf, streamer->conversion_buf_size, streamer->compression_buf,
                    streamer->compression_buf_size, streamer->rle_block_size, &compressed_size)) {
        frame.compression = ScreenStreamerCompressionRLE;
        frame.data = streamer->compression_buf;
        frame.data_size = compressed_size;
    }
    return frame;
}

int32_t streamer_thread(void* context) {
    auto* streamer = static_cast<ScreenStreamer*>(context);
    bool frame_wanted = false;
    for(;;) {
        const uint32_t wait_ms = screen_streamer_run_once(streamer, frame_wanted);
        const VexoWait wait = wait_ms == kScreenStreamerNever ? VexoWaitForever : vexo_ms_to_ticks(wait_ms);
        uint8_t command = 0;
        const VexoStatus status = vexo_message_queue_get(streamer->thread_command_queue, &command, wait);
        // A wait of 0 on an empty queue reports "no resource" rather than a timeout.
        if(status == VexoStatusErrorTimeout || (status == VexoStatusErrorResource && wait == 0)) {
            frame_wanted = true;
            continue;
        }
        vexo_check(status == VexoStatusOk);
        if(command == MSG_STOP) break;
        vexo_check(command == MSG_OUTPUTS_CHANGED);
        lock_outputs(streamer);
        streamer->outputs_change_pending = false;
        unlock_outputs(streamer);
        frame_wanted = true;
    }
    return 0;
}

} // namespace

uint32_t screen_streamer_run_once(ScreenStreamer* streamer, bool frame_wanted) {
    ScreenStreamerFrame frame{};
    uint32_t hash = 0;
    if(frame_wanted) {
        frame = take_frame(streamer);
        hash = crc32_calc_buffer(kScreenStreamerHashSeed, frame.data, frame.data_size);
    }
    lock_outputs(streamer);
    const ScreenStreamerDispatch dispatch =
        screen_streamer_dispatch(streamer->outputs, frame_wanted, hash, now(streamer));
    unlock_outputs(streamer);
    if(dispatch.stream_flags != 0) {
        streamer->cb(streamer->display_id, &frame, dispatch.stream_flags, streamer->cb_context);
    }
    return dispatch.wait_ms;
}

void screen_streamer_set_clock(ScreenStreamer* streamer, ScreenStreamerClock clock, void* context) {
    vexo_check(streamer != nullptr && clock != nullptr);
    vexo_check(!streamer->thread_started);
    streamer->clock = clock;
    streamer->clock_context = context;
}

extern "C" {

ScreenStreamer* screen_streamer_alloc(
    GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb callback, void* context) {
    vexo_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    vexo_check(gui != nullptr && callback != nullptr);
    const DisplayFormat& format = kDisplayFormats[display];

    auto* streamer = new(malloc(sizeof(ScreenStreamer))) ScreenStreamer{};
    streamer->gui = gui;
    streamer->display_id = display;
    streamer->thread = vexo_thread_alloc_ex("ScreenStreamer", kThreadStackSize, streamer_thread, streamer);
    streamer->thread_command_queue = vexo_message_queue_alloc(kCommandQueueLength, sizeof(uint8_t));
    streamer->outputs_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    streamer->pixel_format = format.pixel_format;
    streamer->image_w = format.width;
    streamer->image_h = format.height;
    streamer->rle_block_size = format.rle_block_size;
    streamer->conversion_buf_size = format.frame_bytes;
    streamer->conversion_buf = static_cast<uint8_t*>(malloc(format.frame_bytes));
    // As large as the frame: a picture that does not compress below its own size goes plain.
    streamer->compression_buf_size = format.frame_bytes;
    streamer->compression_buf = static_cast<uint8_t*>(malloc(format.frame_bytes));
    streamer->cb = callback;
    streamer->cb_context = context;
    streamer->clock = kernel_clock;
    return streamer;
}

void screen_streamer_free(ScreenStreamer* streamer) {
    vexo_check(streamer != nullptr);
    if(streamer->thread_started) {
        const uint8_t command = MSG_STOP;
        vexo_check(vexo_message_queue_put(streamer->thread_command_queue, &command, VexoWaitForever) ==
                   VexoStatusOk);
        vexo_thread_join(streamer->thread);
    }
    vexo_thread_free(streamer->thread);
    vexo_message_queue_free(streamer->thread_command_queue);
    vexo_mutex_free(streamer->outputs_mutex);
    free(streamer->conversion_buf);
    free(streamer->compression_buf);
    streamer->~ScreenStreamer();
    free(streamer);
}

void screen_streamer_start(ScreenStreamer* streamer) {
    vexo_check(streamer != nullptr);
    lock_outputs(streamer);
    vexo_check(!streamer->thread_started);
    streamer->thread_started = true;
    unlock_outputs(streamer);
    vexo_thread_start(streamer->thread);
}

void screen_streamer_enable_output(
    ScreenStreamer* streamer, StatePublisherTransportClass transport_class, uint32_t frame_interval_ms) {
    vexo_check(streamer != nullptr);
    lock_outputs(streamer);
    ScreenStreamerOutput& output = output_of(streamer, transport_class);
    if(!output.is_valid || frame_interval_ms < output.frame_interval_ms) {
        output.frame_interval_ms = frame_interval_ms;
    }
    output.is_valid = true;
    // One interval ago on the tick: due at once, and the current picture differs from "no frame".
    output.last_frame_timestamp_ms = now(streamer) - output.frame_interval_ms;
    output.last_hash = 0;
    output.last_frame_skipped = false;
    notify_outputs_changed(streamer);
    unlock_outputs(streamer);
}

void screen_streamer_disable_output(ScreenStreamer* streamer, StatePublisherTransportClass transport_class) {
    vexo_check(streamer != nullptr);
    lock_outputs(streamer);
    ScreenStreamerOutput& output = output_of(streamer, transport_class);
    const bool was_enabled = output.is_valid;
    output.is_valid = false;
    if(was_enabled) notify_outputs_changed(streamer);
    unlock_outputs(streamer);
}

} // extern "C"
