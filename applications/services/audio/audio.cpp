// The service thread: its record, the requests and the amplifier's holders and hold-off.

#include "audio_private.h"

#include "vexo_hal_sai.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

#include <toolbox/json_config.h>

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Interrupt context: only tells the service thread which half is free again.
void on_sai_event(VexoHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    const uint32_t half = event == VexoHalSaiEventHalfTransfer ? AudioBufferIndexPing : AudioBufferIndexPong;
    // The bit is stored before the loop is woken. In the other order the thread could run first,
    // find nothing and leave this half unfilled until the next report.
    audio->halves_played.fetch_or(half);
    vexo_event_loop_set_custom_event(audio->event_loop, half);
}

// The loop's bits only wake the thread; halves_played says what to refill. If both halves were
// reported before this runs, the exchange yields 1 | 2 = 3, which playback handles as an underrun.
// Zero means the stream was stopped in between.
void on_custom_events(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    if ((events & ~static_cast<uint32_t>(AudioBufferIndexBoth)) != 0) {
        vexo_crash("Invalid fill type");
    }
    const uint32_t halves = audio->halves_played.exchange(0);
    if (halves != 0) {
        audio_on_halves_played(audio, halves);
    }
}

void on_holdoff(void* context) {
    auto* audio = static_cast<Audio*>(context);
    VEXO_LOG_T(AUDIO_TAG, "holdoff fired");
    vexo_event_loop_timer_free(audio->play_holdoff);
    // A null timer is what play_file() and disable() read as "power-up finished", so it is cleared
    // before the queued file starts.
    audio->play_holdoff = nullptr;
    // Also with nothing queued: a last holder that left during the hold-off switches the
    // amplifier off here.
    audio_start_queued(audio);
}

void enable(Audio* audio) {
    ++audio->enable_holders;
    // The amplifier can still be on without holders, while a sound ends or the hold-off runs. A
    // new holder then needs no second hold-off, and a pending timer is not overwritten.
    if (audio->enable_holders == 1 && !audio->amplifier_on) {
        audio_amplifier_on(audio);
        audio->play_holdoff =
            vexo_event_loop_timer_alloc(audio->event_loop, on_holdoff, VexoEventLoopTimerTypeOnce, audio);
        vexo_event_loop_timer_start(audio->play_holdoff, AUDIO_HOLDOFF_MS);
    }
}

void disable(Audio* audio) {
    // Wrapping the count would keep the amplifier on for good.
    if (audio->enable_holders == 0) {
        vexo_crash("audio_disable() without an audio_enable() holder");
    }
    --audio->enable_holders;
    // While a sound plays or the hold-off runs, the switch-off is left to audio_start_queued(),
    // which runs at the end of either and checks the holders again.
    if (audio->enable_holders == 0 && !audio->sai_running && audio->play_holdoff == nullptr) {
        audio_amplifier_off(audio);
    }
}

bool play_file(Audio* audio, const char* path) {
    if (audio->enable_holders == 0) {
        vexo_crash("Call audio_enable() before audio_play_file()");
    }
    vexo_string_set_str(audio->queued_file, path);
    if (audio->sai_running) {
        // Only the direction changes here; the queued file starts once the faded half has been
        // played. Gain falls by 10 of 4410 per sample, so a fade from full takes 441 samples, and
        // one that interrupts a fade-in at 2000 takes 200. Samples already in the buffer keep
        // their gain.
        audio->fade_direction = AudioFadeDirectionOut;
        return true;
    }
    if (audio->play_holdoff != nullptr) {
        return true;
    }
    return audio_start_queued(audio);
}

void stop(Audio* audio) {
    if (audio->sai_running) {
        audio->fade_direction = AudioFadeDirectionOut;
    }
    // Without this, the end of the fade-out or of the hold-off would start the waiting file.
    vexo_string_reset(audio->queued_file);
}

void set_volume(Audio* audio, float volume) {
    // Rounds to hundredths: 0.337 becomes 34 / 100 = 0.34. The new value applies and is published
    // even if saving it fails.
    audio->volume = std::round(volume * 100.0f) / 100.0f;
    if (json_config_write_single_number(AUDIO_VOLUME_PATH, AUDIO_VOLUME_KEY, audio->volume) != JsonConfigStatusOk) {
        VEXO_LOG_E(AUDIO_TAG, "Failed to save volume");
    }
    const AudioEvent event{AudioEventVolumeUpdate};
    vexo_pubsub_publish(audio->event_pubsub, &event);
}

void on_message(VexoEventLoopObject* object, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message{};
    if (vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) != VexoStatusOk) {
        vexo_crash("Failed to read audio message");
    }
    // Stays true for requests that have no failure to report; only playing a file can change it.
    bool result = true;
    switch (message.type) {
    case AudioMessageTypePlayFile:
        result = play_file(audio, message.file_name);
        break;
    case AudioMessageTypeStop:
        stop(audio);
        break;
    case AudioMessageTypeSetVolume:
        set_volume(audio, message.set_volume);
        break;
    case AudioMessageTypeGetVolume:
        *message.get_volume = audio->volume;
        break;
    case AudioMessageTypeEnable:
        enable(audio);
        break;
    case AudioMessageTypeDisable:
        disable(audio);
        break;
    default:
        vexo_crash("Invalid message type");
    }
    if (message.result != nullptr) {
        *message.result = result;
    }
    // Must come last. Once the flag is set the caller may return, and the result and volume
    // pointers into its stack are no longer valid.
    if (message.lock != nullptr) {
        vexo_event_flag_set(message.lock, 1u);
    }
}

} // namespace

Audio* audio_alloc(void) {
    // Value-initialisation starts the record with null pointers, zero counts and cleared flags,
    // which the hold-off and holder checks rely on. Because of the placement new, audio_free()
    // calls the destructor itself before free().
    auto* audio = new (malloc(sizeof(Audio))) Audio{};
    audio->event_loop = vexo_event_loop_alloc();
    audio->message_queue = vexo_message_queue_alloc(AUDIO_QUEUE_SIZE, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = audio_volume_load();
    vexo_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, VexoEventLoopEventIn, on_message,
                                            audio);
    vexo_event_loop_set_custom_event_callback(audio->event_loop, on_custom_events, audio);
    // The interface plays straight from this member array, so the record must not move or be freed
    // while it runs.
    vexo_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    vexo_hal_sai_set_callback(on_sai_event, audio);
    audio->event_pubsub = vexo_pubsub_alloc();
    audio->queued_file = vexo_string_alloc();
    audio->next_half = AudioBufferIndexPing;
    return audio;
}

void audio_run(Audio* audio) {
    vexo_event_loop_run(audio->event_loop);
}

void audio_free(Audio* audio) {
    if (audio->sai_running) {
        vexo_hal_sai_stop();
    }
    // Detached before the loop is freed, since on_sai_event() posts to that loop.
    vexo_hal_sai_set_callback(nullptr, nullptr);
    audio_amplifier_off(audio);
    if (audio->play_holdoff != nullptr) {
        vexo_event_loop_timer_free(audio->play_holdoff);
    }
    if (storage_file_is_open(audio->file)) {
        storage_file_close(audio->file);
    }
    storage_file_free(audio->file);
    vexo_record_close(RECORD_STORAGE);
    // The queue is taken off the loop before either of them is freed.
    vexo_event_loop_unsubscribe(audio->event_loop, audio->message_queue);
    vexo_event_loop_free(audio->event_loop);
    vexo_message_queue_free(audio->message_queue);
    vexo_string_free(audio->queued_file);
    // Channels live as long as the system; a test's instance leaves its channel behind.
    audio->~Audio();
    free(audio);
}

extern "C" int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    // Published only after audio_alloc() has finished, so clients never find a half-built record.
    vexo_record_create(RECORD_AUDIO, audio);
    for (;;) {
        audio_run(audio);
    }
}
