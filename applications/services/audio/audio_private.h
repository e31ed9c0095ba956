#pragma once

// The audio service's record, its requests and its playback steps, shared by its files and its
// tests.

#include "audio.h"

#include <storage.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/string.h>

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#define AUDIO_TAG "AudioSrv"
#define AUDIO_VOLUME_PATH "/data/audio.json"
#define AUDIO_VOLUME_KEY "volume"
#define AUDIO_QUEUE_SIZE 8u
#define AUDIO_HOLDOFF_MS 100u

/** The circular output buffer in samples, and one half of it. */
#define AUDIO_BUFFER_SAMPLES 4096u
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2u)

/** Gain in units of 1/4410, and its steps per sample: a fade-in takes 45 samples (about 1 ms),
 * a full fade-out 441 samples (10 ms). */
#define AUDIO_FADE_FULL 4410
#define AUDIO_FADE_IN_STEP 100
#define AUDIO_FADE_OUT_STEP 10

typedef enum {
    AudioFadeDirectionIn = 0,
    AudioFadeDirectionOut = 1,
    AudioFadeDirectionMAX = 2,
} AudioFadeDirection;

/** The halves of the buffer, also the custom event bits that say a half has been played. */
typedef enum {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
    AudioMessageTypeEnable = 4,
    AudioMessageTypeDisable = 5,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    /** NULL for requests nobody waits for. */
    VexoApiLock lock;
    /** May be NULL. */
    bool* result;
    union {
        float* get_volume;
        const char* file_name;
        float set_volume;
    };
} AudioMessage;

struct Audio {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    Storage* storage;
    /** The file being played; open only while the interface plays it. */
    File* file;
    VexoPubSub* event_pubsub;
    /** Played by DMA; its halves are refilled alternately. */
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume;
    bool sai_running;
    /** 0 to AUDIO_FADE_FULL. */
    int32_t fade_timer;
    AudioFadeDirection fade_direction;
    /** Path of the file to play next; empty when none. */
    VexoString* queued_file;
    /** The amplifier's power-up hold-off; NULL when not running. */
    VexoEventLoopTimer* play_holdoff;
    size_t enable_holders;

    bool amplifier_on;
    /** The halves the running stream has reported played and the thread has not yet taken
     * (AudioBufferIndex bits). Cleared whenever the interface stops: the loop's own bits may still
     * carry a report of the stream before, which would have the new one's first half refilled
     * before it was heard. */
    std::atomic<uint32_t> halves_played;
    /** The half the interface reports next, so that a report left over from a stopped stream is
     * told apart. */
    AudioBufferIndex next_half;
    /** The half that holds the last samples of the sound (the end of the file or of its
     * fade-out), once it has been filled; 0 while the sound goes on. Playback stops when this
     * half has been played, not before, so the end is heard. */
    uint8_t final_half;
    /** Where in the file the samples of the half filled last with some begin. */
    uint64_t last_fill_position;
};

/** Everything the service needs, on the calling thread (which then owns the loop): the volume
 * read from the card, the audio interface given the buffer and the callback. Opens "storage". */
Audio* audio_alloc(void);
/** Runs the loop until the thread is told to exit. */
void audio_run(Audio* audio);
/** Stops what plays, switches the amplifier off and frees everything; on the owner thread, after
 * audio_run has returned. */
void audio_free(Audio* audio);

/** The volume in "/data/audio.json": a number from 0 to 1. Anything else (missing, not a
 * number, out of range) gives 1, which is written back. Blocks on storage. */
float audio_volume_load(void);

/* Playback steps, on the service thread (audio_playback.cpp). */

/** Starts the queued file after stopping the interface if it runs; empties the queue. With
 * nothing started and no holder the amplifier goes off. True when the file plays. */
bool audio_start_queued(Audio* audio);
/** The interface reported the halves in `halves` (AudioBufferIndex bits) as played. */
void audio_on_halves_played(Audio* audio, uint32_t halves);
void audio_amplifier_on(Audio* audio);
void audio_amplifier_off(Audio* audio);
