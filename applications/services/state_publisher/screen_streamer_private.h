#pragma once

// The streamer's record and the steps of its thread, for its own files, its tests and its
// benchmark.

#include "screen_streamer.h"

#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <array>
#include <cstddef>
#include <cstdint>

// A wait or due time that never comes.
constexpr uint32_t kScreenStreamerNever = UINT32_MAX;

constexpr uint32_t kScreenStreamerHashSeed = 0x12345678u;

enum ScreenStreamerCommand : uint8_t {
    MSG_STOP = 0,
    MSG_OUTPUTS_CHANGED = 1,
};

// One per transport class. Times are ticks of the streamer's clock (1 ms, wrapping at 32 bits):
// differences are taken modulo 2^32, which holds while an output is sampled at least every
// 49 days, as every enabled output is.
struct ScreenStreamerOutput {
    bool is_valid;
    uint32_t frame_interval_ms;
    uint32_t last_frame_timestamp_ms;
    uint32_t last_hash;
    bool last_frame_skipped;
};

using ScreenStreamerOutputs = std::array<ScreenStreamerOutput, StatePublisherTransportClassMax>;

// The millisecond tick the streamer measures intervals on; tests set their own.
typedef uint32_t (*ScreenStreamerClock)(void* context);

struct ScreenStreamer {
    Gui* gui;
    VexoThread* thread;
    VexoMessageQueue* thread_command_queue;
    GuiDisplayId display_id;

    VexoMutex* outputs_mutex;
    // Under outputs_mutex: the outputs, whether a MSG_OUTPUTS_CHANGED waits in the queue, and
    // whether the thread has been started.
    ScreenStreamerOutputs outputs;
    bool outputs_change_pending;
    bool thread_started;

    ScreenStreamerPixelFormat pixel_format;
    uint32_t image_w;
    uint32_t image_h;
    size_t rle_block_size;
    size_t conversion_buf_size;
    uint8_t* conversion_buf;
    size_t compression_buf_size;
    uint8_t* compression_buf;

    ScreenStreamerFrameCb cb;
    void* cb_context;

    ScreenStreamerClock clock;
    void* clock_context;
};

// What one dispatch decided: the classes that get the frame, and how long until the next frame
// is due (kScreenStreamerNever when no output is enabled).
struct ScreenStreamerDispatch {
    uint8_t stream_flags;
    uint32_t wait_ms;
};

// Updates the outputs for a frame of `hash` taken at `now` (or for no frame) and decides who gets
// it. The caller holds the outputs lock.
ScreenStreamerDispatch screen_streamer_dispatch(
    ScreenStreamerOutputs& outputs, bool frame_taken, uint32_t hash, uint32_t now);

// One round of the thread's loop before its wait: takes a frame when `frame_wanted`, dispatches
// it and hands it to the callback. Returns the wait in milliseconds until the next frame is due.
uint32_t screen_streamer_run_once(ScreenStreamer* streamer, bool frame_wanted);

// Replaces the kernel tick as the streamer's clock. Before the thread starts.
void screen_streamer_set_clock(ScreenStreamer* streamer, ScreenStreamerClock clock, void* context);
