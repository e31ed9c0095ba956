#pragma once

/*
 * The screen streamer copies one display's frame at the rate its consumers ask for, compresses it
 * with the block RLE (toolbox/rle.h), skips frames that did not change, and hands each changed
 * frame to a callback together with the transport classes that should receive it. The state
 * publisher owns one, for the front display, and turns its frames into state updates.
 *
 * Each transport class has one output with its own frame interval. An output gets a frame when
 * the picture differs from the last one it got and its interval has passed since then; a still
 * screen is still sampled at every interval (a change right after such a sample goes out at the
 * next sample, whatever the other outputs' intervals). Intervals run on the kernel's monotonic
 * tick, so setting the wall clock never stalls or rushes the stream.
 *
 * The streamer runs its own thread "ScreenStreamer". It holds the GUI lock only while it copies
 * the frame buffer, and calls the callback without any lock of its own and without the GUI lock,
 * so the callback may take the GUI lock, enable or disable outputs, or wait for its consumer.
 * The frame's data belongs to the streamer and is valid only during the call.
 *
 * It does not scale, convert colours beyond packing the back display's grey to 4 bits, or keep
 * frames for late consumers. Misuse (NULL handles, a display or class out of range) stops the
 * system.
 */

#include <gui.h>
#include <state_publisher.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ScreenStreamerPixelFormatR8G8B8 = 0, /* three bytes a pixel: blue, green, red */
    ScreenStreamerPixelFormatL8 = 1,
    ScreenStreamerPixelFormatL4 = 2, /* two pixels a byte, the first in the low nibble */
} ScreenStreamerPixelFormat;

typedef enum {
    ScreenStreamerCompressionPlain = 0,
    ScreenStreamerCompressionRLE = 1, /* block RLE, blocks of one pixel (L4: of two) */
} ScreenStreamerCompression;

/* Front: 72 x 16 R8G8B8, 3456 bytes plain, RLE blocks of 3 bytes. Back: 160 x 80 L4, 6400 bytes
 * plain, RLE blocks of 2 bytes. Rows from the top, no padding. */
typedef struct {
    uint32_t width;
    uint32_t height;
    ScreenStreamerPixelFormat pixel_format;
    ScreenStreamerCompression compression;
    const void* data; /* the streamer's: valid only during the callback */
    size_t data_size;
} ScreenStreamerFrame;

/** A changed frame for the classes whose bit (1 << class, StreamFlag) is set in `stream_flags`.
 * Runs on "ScreenStreamer" without the streamer's locks and without the GUI lock. */
typedef void (*ScreenStreamerFrameCb)(
    GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t stream_flags, void* context);

typedef struct ScreenStreamer ScreenStreamer;

/** A streamer of `display` (front or back; any other stops the system) reading `gui`'s frame
 * buffer: its thread (created, not started), command queue, outputs lock and frame buffers, all
 * allocated here and never again. Every output is disabled. Thread context; the caller owns it. */
ScreenStreamer* screen_streamer_alloc(
    GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb callback, void* context);

/** Stops the thread if it runs (a frame being handed over is finished first, so this waits for a
 * callback in progress), then frees everything. Not from the callback. Nothing may call the
 * streamer once this has begun. */
void screen_streamer_free(ScreenStreamer* streamer);

/** Starts the thread; outputs enabled before this are served from the first round. Once. */
void screen_streamer_start(ScreenStreamer* streamer);

/** Enables the output of `transport_class`, or, when it is enabled already, keeps the smaller of
 * its interval and `frame_interval_ms`. Either way the output forgets its last frame, so the
 * current picture goes to it at the next sample, which is taken at once. Any thread, also the
 * callback; never waits for the streamer's thread (only for the outputs lock, which nobody holds
 * for long). */
void screen_streamer_enable_output(
    ScreenStreamer* streamer, StatePublisherTransportClass transport_class, uint32_t frame_interval_ms);

/** Disables the output of `transport_class`; its class gets no frame from the next round on.
 * The same threads and waits as enabling. */
void screen_streamer_disable_output(
    ScreenStreamer* streamer, StatePublisherTransportClass transport_class);

#ifdef __cplusplus
}
#endif
