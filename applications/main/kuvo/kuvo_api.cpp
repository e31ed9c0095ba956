// The requests other threads make of the application, served on its thread (kuvo_app.cpp). Kept
// apart so that tests of the timer service can put their own in place without the application.

#include "kuvo_app_private.h"

#include <core/check.h>
#include <core/event_flag.h>

namespace {

constexpr uint32_t kApiLockDone = 1;

void call(KuvoApp* app, KuvoApiMessage* message) {
    message->lock = vexo_event_flag_alloc();
    vexo_check(vexo_message_queue_put(app->api_queue, message, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(message->lock, kApiLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message->lock);
}

} // namespace

extern "C" {

void kuvo_set_config(KuvoApp* app, const struct KuvoAppConfig* config) {
    vexo_check(app != nullptr && config != nullptr);
    KuvoApiMessage message{};
    message.type = KuvoApiMessageTypeSetConfig;
    message.data.config = config;
    call(app, &message);
}

void kuvo_show_timer(KuvoApp* app) {
    vexo_check(app != nullptr);
    KuvoApiMessage message{};
    message.type = KuvoApiMessageTypeShowTimer;
    call(app, &message);
}

void kuvo_request_exit(KuvoApp* app) {
    vexo_check(app != nullptr);
    KuvoApiMessage message{};
    message.type = KuvoApiMessageTypeRequestExit;
    call(app, &message);
}

} // extern "C"
