// Playback on the service thread: starting a file, refilling the halves the interface has
// played, the fades, the end of a sound and the recovery when the thread fell behind.

#include "audio_private.h"

#include "vexo_hal_sai.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int16_t* half_at(Audio* audio, uint8_t half) {
    return audio->buffer + (half == AudioBufferIndexPing ? 0 : AUDIO_HALF_SAMPLES);
}

uint8_t other_half(uint8_t half) {
    return half == AudioBufferIndexPing ? AudioBufferIndexPong : AudioBufferIndexPing;
}

void sai_start(Audio* audio) {
    VEXO_LOG_T(AUDIO_TAG, "sai start");
    vexo_hal_sai_start();
    audio->sai_running = true;
    audio->next_half = AudioBufferIndexPing;
}

void sai_stop(Audio* audio) {
    VEXO_LOG_T(AUDIO_TAG, "sai stop");
    vexo_hal_sai_stop();
    // No report follows the stop; one whose handler runs now is waited for, then dropped.
    const __VexoCriticalInfo critical = __vexo_critical_enter();
    audio->halves_played.store(0);
    __vexo_critical_exit(critical);
    audio->sai_running = false;
}

// In place, per sample: the gain of the fade and the volume, then the fade's next step.
void scale(Audio* audio, int16_t* samples, size_t count) {
    const float volume = std::min(audio->volume, 1.0f);
    for (size_t i = 0; i < count; ++i) {
        const float gain = static_cast<float>(audio->fade_timer) / AUDIO_FADE_FULL * volume;
        samples[i] = static_cast<int16_t>(std::lround(samples[i] * gain));
        audio->fade_timer += audio->fade_direction == AudioFadeDirectionIn ? AUDIO_FADE_IN_STEP : -AUDIO_FADE_OUT_STEP;
        audio->fade_timer = std::clamp(audio->fade_timer, 0, static_cast<int32_t>(AUDIO_FADE_FULL));
    }
}

// Fills `half` with the file's next samples, scaled, and zeros after them; notes where the sound
// ends. Returns the samples taken from the file.
size_t fill_half(Audio* audio, uint8_t half) {
    int16_t* out = half_at(audio, half);
    size_t samples = 0;
    if (audio->final_half == 0) {
        const uint64_t position = storage_file_tell(audio->file);
        samples = storage_file_read(audio->file, out, AUDIO_HALF_SAMPLES * sizeof(int16_t)) / sizeof(int16_t);
        if (samples > 0) {
            audio->last_fill_position = position;
        }
        scale(audio, out, samples);
        if (audio->fade_direction == AudioFadeDirectionOut && audio->fade_timer == 0) {
            audio->final_half = half;
        } else if (samples < AUDIO_HALF_SAMPLES) {
            // Nothing read: the end is in the half that plays now.
            audio->final_half = samples > 0 ? half : other_half(half);
        }
    }
    std::fill(out + samples, out + AUDIO_HALF_SAMPLES, int16_t{0});
    return samples;
}

void close_file(Audio* audio) {
    if (storage_file_is_open(audio->file)) {
        storage_file_close(audio->file);
    }
}

// The sound has been heard to its end: the next file, if one waits.
void finish(Audio* audio) {
    if (audio->sai_running) {
        sai_stop(audio);
    }
    close_file(audio);
    audio->final_half = 0;
    audio_start_queued(audio);
}

// Both halves reported at once: the thread fell a whole buffer behind and the interface has been
// repeating old samples. The half filled last may have been written while the DMA was already in
// it, so it cannot count as heard: the interface restarts on two fresh halves from the beginning
// of that half's samples. At most one half repeats; nothing of the file is skipped.
void recover_underrun(Audio* audio) {
    VEXO_LOG_W(AUDIO_TAG, "Possible SAI underrun");
    sai_stop(audio);
    audio->final_half = 0;
    if (!storage_file_seek(audio->file, static_cast<uint32_t>(audio->last_fill_position), true) ||
        fill_half(audio, AudioBufferIndexPing) == 0) {
        finish(audio);
        return;
    }
    fill_half(audio, AudioBufferIndexPong);
    sai_start(audio);
}

} // namespace

void audio_amplifier_on(Audio* audio) {
    if (!audio->amplifier_on) {
        vexo_hal_sai_enable_amplifier();
        audio->amplifier_on = true;
    }
}

void audio_amplifier_off(Audio* audio) {
    if (audio->amplifier_on) {
        vexo_hal_sai_disable_amplifier();
        audio->amplifier_on = false;
    }
}

bool audio_start_queued(Audio* audio) {
    VEXO_LOG_D(AUDIO_TAG, "loading queued file");
    if (audio->sai_running) {
        sai_stop(audio);
    }
    close_file(audio);
    audio->fade_timer = 0;
    audio->fade_direction = AudioFadeDirectionIn;
    audio->final_half = 0;
    bool started = false;
    if (!vexo_string_empty(audio->queued_file)) {
        const char* path = vexo_string_get_cstr(audio->queued_file);
        if (!storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            VEXO_LOG_E(AUDIO_TAG, "Failed to open file: %s", path);
        } else if (fill_half(audio, AudioBufferIndexPing) == 0) {
            VEXO_LOG_E(AUDIO_TAG, "Failed to load file data: %s", path);
            close_file(audio);
            audio->final_half = 0;
        } else {
            fill_half(audio, AudioBufferIndexPong);
            sai_start(audio);
            started = true;
        }
    }
    vexo_string_reset(audio->queued_file);
    if (!started && audio->enable_holders == 0) {
        audio_amplifier_off(audio);
    }
    return started;
}

void audio_on_halves_played(Audio* audio, uint32_t halves) {
    if (halves == 0 || (halves & ~static_cast<uint32_t>(AudioBufferIndexBoth)) != 0) {
        vexo_crash("Invalid fill type");
    }
    if (!audio->sai_running) {
        return; // reported just before the interface was stopped
    }
    if (halves == AudioBufferIndexBoth) {
        recover_underrun(audio);
        return;
    }
    if (halves != audio->next_half) {
        return; // the last report of a stream that has been replaced
    }
    const auto half = static_cast<uint8_t>(halves);
    audio->next_half = static_cast<AudioBufferIndex>(other_half(half));
    if (audio->final_half == half) {
        finish(audio);
    } else {
        fill_half(audio, half);
    }
}
