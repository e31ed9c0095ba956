#pragma once

/*
 * Model of the audio amplifier: it counts the rising edges of its enable pin (PH3) in a burst
 * and latches the count as its mode when the sound starts (the pin high); a low pin after that
 * switches it off. While it is on, the audio blocks the firmware's audio interface plays are captured as a
 * WAV file in the board folder ("amplifier.wav", 16-bit mono at the blocks' rate), rewritten at
 * each power-on and kept valid after every block.
 *
 * A speaker (the board window's sound) may take the same samples live; the "amplifier" reply
 * then shows its figures too.
 *
 * Scenario command on the control socket: "amplifier" (its state and the capture's figures).
 * Everything runs on the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_NS4168_CAPTURE "amplifier.wav"

typedef struct BoardNs4168 BoardNs4168;

typedef struct {
    bool on;                /* latched, or high long enough after its burst to have started */
    uint32_t pulses;        /* rising edges of the burst that switched it on (or of the one going on) */
    uint64_t frames;        /* frames received while on since it was switched on */
    uint64_t frames_timed;  /* frames received after the first block */
    double seconds;         /* board time from the first block's arrival to the last's */
    uint32_t rate_millihertz; /* the rate the blocks declare */
} BoardNs4168State;

/** What a speaker reports for the "amplifier" reply. */
typedef struct {
    bool playing;            /* an output device is open */
    uint32_t queued_ms;      /* sound received and not yet played */
    uint64_t dropped_blocks; /* blocks left unplayed since the amplifier last went on */
    uint64_t dropped_frames;
} BoardNs4168SpeakerState;

/** Where the amplifier's sound goes live besides the capture. Callbacks run on the board's loop
 * thread. */
typedef struct {
    void* context;
    /** A block while the amplifier is on: `frames` mono samples, the channel the capture keeps. */
    void (*on_block)(void* context, const int16_t* samples, size_t frames, uint32_t rate_millihertz);
    /** The amplifier went off: nothing more is played until the next block. */
    void (*on_off)(void* context);
    void (*get_state)(const void* context, BoardNs4168SpeakerState* state);
} BoardNs4168Speaker;

/** Claims the audio blocks on `model`; captures go into `board_dir` (NULL: no capture file).
 * NULL when the audio kind is claimed already. */
BoardNs4168* board_ns4168_alloc(BoardModel* model, BoardControl* control, const char* board_dir);
void board_ns4168_free(BoardNs4168* amplifier);
void board_ns4168_get_state(const BoardNs4168* amplifier, BoardNs4168State* state);
/** Puts a speaker on the amplifier (copied), or takes it off (NULL). */
void board_ns4168_set_speaker(BoardNs4168* amplifier, const BoardNs4168Speaker* speaker);

#ifdef __cplusplus
}
#endif
