// The Lottie service's thread and its requests: one message at a time, each answered on the
// service thread between frame renders.

#include "lottie_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/record.h>

namespace {

constexpr uint32_t kAnswered = 1;

void request(LottieService* service, LottieServiceMessage& message) {
    message.lock = vexo_event_flag_alloc();
    vexo_check(vexo_message_queue_put(service->message_queue, &message, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(message.lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.lock);
}

bool task_request(LottieServiceTask* task, LottieServiceRequestType type, const void* argument) {
    vexo_check(task != nullptr);
    bool result = false;
    LottieServiceMessage message{};
    message.type = type;
    message.request.task.task = task;
    message.request.task.argument = argument;
    message.result = &result;
    request(task->owner, message);
    return result;
}

void on_message(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message{};
    vexo_check(vexo_message_queue_get(service->message_queue, &message, 0) == VexoStatusOk);
    LottieServiceTask* task = message.request.task.task;
    auto* answer = static_cast<bool*>(message.result);
    switch (message.type) {
    case LottieServiceRequestTypeAlloc:
        *static_cast<LottieServiceTask**>(message.result) =
            lottie_task_alloc(service, message.request.alloc.callback, message.request.alloc.context);
        break;
    case LottieServiceRequestTypeFree:
        lottie_task_free(task);
        break;
    case LottieServiceRequestTypeSetSource:
        *answer = lottie_task_set_source(task, static_cast<const char*>(message.request.task.argument));
        break;
    case LottieServiceRequestTypeOverrideSlot:
        *answer = lottie_task_override_slot(task, static_cast<const char*>(message.request.task.argument));
        break;
    case LottieServiceRequestTypeGetInfo:
        *answer = task->animation != nullptr;
        if (*answer) {
            *static_cast<LottieServiceTaskInfo*>(const_cast<void*>(message.request.task.argument)) = task->info;
        }
        break;
    case LottieServiceRequestTypeStart:
        *answer = lottie_task_start(task);
        break;
    default:
        vexo_crash("Lottie: unknown request");
    }
    vexo_event_flag_set(message.lock, kAnswered);
}

} // namespace

LottieService* lottie_service_alloc(void) {
    auto* service = new LottieService{};
    service->event_loop = vexo_event_loop_alloc();
    service->message_queue = vexo_message_queue_alloc(1, sizeof(LottieServiceMessage));
    vexo_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, VexoEventLoopEventIn,
                                            on_message, service);
    // Parsed models are never cached: an override reloads edited text under the same file, and
    // the card's files may change between loads.
    rlottie::configureModelCacheSize(0);
    return service;
}

extern "C" {

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context) {
    vexo_check(service != nullptr && callback != nullptr);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc.callback = callback;
    message.request.alloc.context = context;
    message.result = &task;
    request(service, message);
    return task;
}

void lottie_service_task_free(LottieServiceTask* task) {
    task_request(task, LottieServiceRequestTypeFree, nullptr);
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* path) {
    vexo_check(path != nullptr);
    return task_request(task, LottieServiceRequestTypeSetSource, path);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    vexo_check(slot_json != nullptr);
    return task_request(task, LottieServiceRequestTypeOverrideSlot, slot_json);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    vexo_check(info != nullptr);
    return task_request(task, LottieServiceRequestTypeGetInfo, info);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    return task_request(task, LottieServiceRequestTypeStart, nullptr);
}

int32_t lottie_srv(void* context) {
    (void)context;
    LottieService* service = lottie_service_alloc();
    vexo_record_create(RECORD_LOTTIE, service);
    vexo_event_loop_run(service->event_loop);
    vexo_crash("Lottie: the service loop ended");
}

} // extern "C"
