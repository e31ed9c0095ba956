// The client side: each call posts a request to the service; the waiting ones then wait until
// the service thread has handled it.

#include "audio_private.h"

#include <core/check.h>
#include <core/event_flag.h>

namespace {

// Each call has its own flag, so concurrent callers cannot wake one another. On the service thread
// this would wait forever, because that thread is the one that sets the flag.
void call(Audio* audio, AudioMessage& message) {
    vexo_check(audio != nullptr);
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message.lock = lock;
    vexo_check(vexo_message_queue_put(audio->message_queue, &message, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(lock, 1u, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

// The caller may be gone before the request is handled, so the message must not point into its
// stack.
void post(Audio* audio, AudioMessage& message) {
    vexo_check(audio != nullptr);
    message.lock = nullptr;
    vexo_check(vexo_message_queue_put(audio->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

} // namespace

extern "C" {

void audio_enable(Audio* audio) {
    AudioMessage message{};
    message.type = AudioMessageTypeEnable;
    call(audio, message);
}

void audio_disable(Audio* audio) {
    AudioMessage message{};
    message.type = AudioMessageTypeDisable;
    call(audio, message);
}

bool audio_play_file(Audio* audio, const char* path) {
    vexo_check(path != nullptr);
    bool started = false;
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    message.result = &started;
    // Only the pointer travels; the path stays valid because the caller is blocked until the
    // service has handled the request.
    message.file_name = path;
    call(audio, message);
    return started;
}

void audio_stop(Audio* audio) {
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    post(audio, message);
}

void audio_set_volume(Audio* audio, float volume) {
    // Written so that NaN fails too.
    vexo_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    post(audio, message);
}

// Goes through the same queue as audio_set_volume(), so a thread that sets 0.337 and then asks
// gets 0.34, unless another request changed it in between.
float audio_get_volume(Audio* audio) {
    float volume = 0.0f;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.get_volume = &volume;
    call(audio, message);
    return volume;
}

VexoPubSub* audio_get_pubsub(Audio* audio) {
    vexo_check(audio != nullptr);
    // Read without a request because the field is set once, in audio_alloc(), and does not change
    // afterwards.
    return audio->event_pubsub;
}

} // extern "C"
