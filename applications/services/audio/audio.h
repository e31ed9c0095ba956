#pragma once

/*
 * The audio service ("AudioSrv", record "audio"): plays sound files from the card through the
 * audio interface and the speaker amplifier, one file at a time, with a short fade-in at the
 * start and a fade-out when a sound is stopped or replaced, and keeps the master volume in
 * "/data/audio.json".
 *
 * A sound file (".snd") is raw PCM without a header: signed 16-bit little-endian mono samples
 * at 44100 Hz. The service neither mixes nor queues more than one file: a new file replaces the
 * one waiting and fades out the one playing.
 *
 * Users hold the amplifier on with audio_enable (it needs 100 ms to power up, so a file played
 * right after the first enable starts 100 ms later), play files, and release it with
 * audio_disable. All playback state belongs to the service thread; the audio interface's
 * interrupt only wakes it.
 *
 * Every function below is for threads other than the service's own (its channel's subscribers
 * run there and must not make waiting calls), and waits for queue space as long as needed. A
 * NULL handle stops the system.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;
typedef struct VexoPubSub VexoPubSub;

typedef enum {
    /** The volume changed; read it with audio_get_volume. */
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

/** One more holder of the amplifier; the first switches it on and starts the 100 ms power-up
 * hold-off. Waits until the service has handled it. */
void audio_enable(Audio* audio);

/** One holder less. With none left and nothing playing or waiting for the hold-off, the
 * amplifier goes off at once; a sound that plays finishes first. Without a holder the system
 * stops. Waits until the service has handled it. */
void audio_disable(Audio* audio);

/** Plays the file at `path` (read while the call waits), replacing a file that waits to start.
 * A sound that plays fades out first, and during the hold-off the file waits for its end; both
 * answer true. Otherwise the file starts now, and the answer tells whether it did (false for a
 * file that cannot be opened or is empty, which is logged). Without a holder the system stops
 * with "Call audio_enable() before audio_play_file()". */
bool audio_play_file(Audio* audio, const char* path);

/** Fades out the sound that plays, if any, and forgets the file that waits. Does not wait. */
void audio_stop(Audio* audio);

/** Sets the volume, 0 to 1 (otherwise, or NaN, the system stops), rounded to hundredths; the
 * service stores it in "/data/audio.json" and publishes AudioEventVolumeUpdate. Does not wait. */
void audio_set_volume(Audio* audio, float volume);

/** The current volume, 0 to 1. Waits until the service has answered. */
float audio_get_volume(Audio* audio);

/** The AudioEvent channel, owned by the service; its subscribers run on the service thread.
 * Any thread; does not block. */
VexoPubSub* audio_get_pubsub(Audio* audio);

/** The service thread's entry (services table). Never returns. */
int32_t audio_srv(void* context);

#ifdef __cplusplus
}
#endif
