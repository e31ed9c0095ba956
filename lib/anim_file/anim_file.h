#pragma once

/*
 * Animation files (".anim") on the card: a 36-byte header, a table of named sections (playable
 * ranges of display ticks) and a chunk of frames, each raw or coded with the block run-length
 * code (toolbox/rle.h), each shown for a number of display ticks. An AnimFile validates such a
 * file when it is opened and then, one call per display tick, says whether a new picture is due
 * and decodes it into the caller's RGB888 buffer (blue, green, red per pixel: the graphics
 * library's RGB888 layout). It plays named sections, loops them, and switches to another section
 * at once or when the current one reaches its end.
 *
 * What it does not do: write files (the format's writer is a build tool), scale, blend, or time
 * anything itself: the caller ticks it at the file's frame rate.
 *
 * Threads: an AnimFile belongs to the one thread that drives it (the GUI thread for the players);
 * calls block only while storage reads the card. Only the current frame is read: the file stays
 * open and each new picture costs one seek and two reads; a frame that lasts several ticks costs
 * nothing after it was decoded.
 *
 * Ticks and sections: a section's range runs from its `start` to its `end` display index. The
 * tick that decodes the range's last picture reports AnimFileFrameFlagLast. When that picture is
 * decoded at the range's last index (a last frame of one tick), what follows is settled on the
 * same tick: a pending section takes over (AnimFileFrameFlagSwitchToRequested) or a looping range
 * starts again (AnimFileFrameFlagLooping), and the next tick decodes the new range's first
 * picture. A last frame of several ticks is shown for all of them; the tick after the range's last
 * index then decodes the new range's first picture and reports the switch or the loop with it.
 * When nothing follows, the tick after the range's last index reports AnimFileFrameFlagFinished
 * (once), and every later tick AnimFileFrameFlagNoChange with the last picture left in the buffer.
 * A range whose first picture is the one in the buffer (a range of one frame) starts again without
 * reading: that tick reports NoChange with the event.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimFile AnimFile;

typedef enum {
    AnimFileColorFormatRgb888 = 0,
    AnimFileColorFormatGray4 = 1,
} AnimFileColorFormat;

/** What a caller needs to show the animation. */
typedef struct {
    size_t width;
    size_t height;
    /** Display ticks per second. */
    size_t fps;
    /** Display ticks of the whole animation. */
    size_t frames;
    /** Bytes of the output buffer: width × height × 3. */
    size_t out_buffer_size;
} AnimFileInfo;

/** How a section is played; the values combine. */
typedef enum {
    AnimFilePlayFlagNone = 0,
    /** Let the current range reach its end before switching. */
    AnimFilePlayFlagFinishCurrent = 1,
    /** Start the range again at its end. */
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

/** What happened on a tick; the values combine. */
typedef enum {
    AnimFileFrameFlagNone = 0,
    /** The frame could not be read or decoded; the sequence stays where it was. */
    AnimFileFrameFlagError = 1,
    /** The picture just decoded is the range's last. */
    AnimFileFrameFlagLast = 2,
    /** The range ended and nothing follows. */
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    /** The buffer still holds the right picture. */
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

typedef struct {
    AnimFileFrameFlag flags;
    /** The display index as it stood before the tick. */
    size_t index;
} AnimFileFrameInfo;

/** Opens `path` for reading and validates the header, the file's size and the section table;
 * the section "default" is selected, not looping, its first picture due at the first tick. NULL
 * when the file is missing or malformed (logged "Load error", tag "AnimFile"). Blocks while
 * storage reads the file. The caller owns the result and frees it with anim_file_free. */
AnimFile* anim_file_alloc(Storage* storage, const char* path);

/** The file's dimensions and rate. */
AnimFileInfo anim_file_info(const AnimFile* anim);

/** Gives the output buffer (out_buffer_size bytes, owned by the caller, outliving `anim`) and
 * allocates the work buffers. Once per AnimFile: a second call stops the system. */
void anim_file_set_out_buf(AnimFile* anim, void* buffer);

/** Selects the section called `name` (the last one when names repeat): at once, or with
 * AnimFilePlayFlagFinishCurrent when the current range reaches its end (replacing an earlier
 * pending choice). False, with playback unchanged, when no section has the name or its range is
 * malformed. */
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);

/** Advances one display tick and decodes the picture that is due into the output buffer (see
 * the ticks above). Stops the system before anim_file_set_out_buf or for NULL. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

/** Closes the file and frees the work buffers and the handle; the output buffer stays the
 * caller's. NULL is ignored. */
void anim_file_free(AnimFile* anim);

#ifdef __cplusplus
}
#endif
