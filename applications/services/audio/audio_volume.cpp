// The volume file: one number from 0 to 1 under "volume".

#include "audio_private.h"

#include <core/log.h>

#include <toolbox/json_config.h>

float audio_volume_load(void) {
    constexpr float kDefault = 1.0f;
    float volume = kDefault;
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, AUDIO_VOLUME_PATH) != JsonConfigStatusError) {
        json_config_read_number(config, AUDIO_VOLUME_KEY, &volume, &kDefault);
        // A damaged value would be used as a gain: negative inverts the sound, above 1 clips it.
        if (!(volume >= 0.0f && volume <= 1.0f)) {
            VEXO_LOG_W(AUDIO_TAG, "Invalid volume in %s, using %.2f", AUDIO_VOLUME_PATH, static_cast<double>(kDefault));
            volume = kDefault;
            json_config_write_number(config, AUDIO_VOLUME_KEY, volume);
        }
    }
    json_config_free(config);
    return volume;
}
