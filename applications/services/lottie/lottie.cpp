// The Lottie service's thread and its requests: one message at a time, each answered on the
// service thread between frame renders. A caller waits a bounded time: a frame that renders for
// long (or a thread that is stuck) costs its clients a failed request, never a frozen interface.

#include "lottie_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

namespace {

constexpr uint32_t kAnswered = 1;

void release(LottieServiceMessage* message) {
    if (message->references.fetch_sub(1) == 1) {
        vexo_event_flag_free(message->lock);
        delete message;
    }
}

// Posts the message and waits for its answer, both within LOTTIE_SERVICE_REQUEST_TIMEOUT_MS.
// False when the time ran out: the message is then abandoned and its answer, if one comes, is
// dropped.
bool request(LottieService* service, LottieServiceMessage* message) {
    message->lock = vexo_event_flag_alloc();
    const uint32_t start = vexo_get_tick();
    auto left = [start] {
        const uint32_t spent = vexo_get_tick() - start;
        return spent >= LOTTIE_SERVICE_REQUEST_TIMEOUT_MS ? 0u : LOTTIE_SERVICE_REQUEST_TIMEOUT_MS - spent;
    };
    if (vexo_message_queue_put(service->message_queue, &message, left()) != VexoStatusOk) {
        // The service never saw it, so its reference goes here.
        message->references--;
        VEXO_LOG_W(LOTTIE_TAG, "Busy: request %d not taken in time", static_cast<int>(message->type));
        return false;
    }
    vexo_event_flag_wait(message->lock, kAnswered, VexoFlagWaitAny, left());
    bool answered = false;
    {
        std::lock_guard guard(message->mutex);
        answered = message->answered;
        message->abandoned = !answered;
    }
    if (!answered) {
        VEXO_LOG_W(LOTTIE_TAG, "Busy: request %d not answered in time", static_cast<int>(message->type));
    }
    return answered;
}

LottieServiceMessage* task_message(LottieServiceTask* task, LottieServiceRequestType type, const char* argument) {
    vexo_check(task != nullptr);
    auto* message = new LottieServiceMessage{};
    message->type = type;
    message->task = task;
    if (argument != nullptr) {
        message->argument = argument;
    }
    return message;
}

bool task_request(LottieServiceTask* task, LottieServiceRequestType type, const char* argument) {
    LottieServiceMessage* message = task_message(task, type, argument);
    const bool result = request(task->owner, message) && message->result;
    release(message);
    return result;
}

void serve(LottieService* service, LottieServiceMessage& message) {
    LottieServiceTask* task = message.task;
    switch (message.type) {
    case LottieServiceRequestTypeAlloc:
        message.allocated = lottie_task_alloc(service, message.callback, message.context);
        break;
    case LottieServiceRequestTypeSetSource:
        message.result = lottie_task_set_source(task, message.argument.c_str());
        break;
    case LottieServiceRequestTypeOverrideSlot:
        message.result = lottie_task_override_slot(task, message.argument.c_str());
        break;
    case LottieServiceRequestTypeGetInfo:
        message.result = task->animation != nullptr;
        message.info = task->info;
        break;
    case LottieServiceRequestTypeStart:
        message.result = lottie_task_start(task);
        break;
    default:
        vexo_crash("Lottie: unknown request");
    }
}

void on_message(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage* message = nullptr;
    vexo_check(vexo_message_queue_get(service->message_queue, &message, 0) == VexoStatusOk);
    bool abandoned = false;
    {
        std::lock_guard guard(message->mutex);
        abandoned = message->abandoned;
    }
    // An abandoned request is not carried out: its caller has taken the failure already.
    if (!abandoned) {
        serve(service, *message);
        {
            std::lock_guard guard(message->mutex);
            abandoned = message->abandoned;
            message->answered = !abandoned;
        }
        // Set once the mutex is let go: the caller's first step when woken is to take it, and
        // setting the flag under it made every answer wait for the service to let go. The flag
        // lives as long as the service's reference to the message.
        if (!abandoned) {
            vexo_event_flag_set(message->lock, kAnswered);
        }
    }
    if (abandoned && message->allocated != nullptr) {
        lottie_task_free(message->allocated);
    }
    release(message);
}

void on_released(uint32_t events, void* context) {
    (void)events;
    auto* service = static_cast<LottieService*>(context);
    std::vector<LottieServiceTask*> released;
    {
        std::lock_guard guard(service->released_mutex);
        released.swap(service->released);
    }
    for (LottieServiceTask* task : released) {
        lottie_task_free(task);
    }
}

} // namespace

LottieService* lottie_service_alloc(void) {
    auto* service = new LottieService{};
    service->event_loop = vexo_event_loop_alloc();
    service->message_queue = vexo_message_queue_alloc(1, sizeof(LottieServiceMessage*));
    vexo_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, VexoEventLoopEventIn,
                                            on_message, service);
    vexo_event_loop_set_custom_event_callback(service->event_loop, on_released, service);
    // Parsed models are never cached: an override reloads edited text under the same file, and
    // the card's files may change between loads.
    rlottie::configureModelCacheSize(0);
    return service;
}

extern "C" {

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context) {
    vexo_check(service != nullptr && callback != nullptr);
    auto* message = new LottieServiceMessage{};
    message->type = LottieServiceRequestTypeAlloc;
    message->callback = callback;
    message->context = context;
    LottieServiceTask* task = request(service, message) ? message->allocated : nullptr;
    release(message);
    return task;
}

void lottie_service_task_free(LottieServiceTask* task) {
    vexo_check(task != nullptr);
    {
        // Waits only for a callback in progress, which the service does not hold up.
        std::lock_guard guard(task->callback_mutex);
        vexo_check(!task->detached);
        task->detached = true;
    }
    LottieService* service = task->owner;
    {
        std::lock_guard guard(service->released_mutex);
        service->released.push_back(task);
    }
    vexo_event_loop_set_custom_event(service->event_loop, LOTTIE_EVENT_RELEASED);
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
    LottieServiceMessage* message = task_message(task, LottieServiceRequestTypeGetInfo, nullptr);
    const bool result = request(task->owner, message) && message->result;
    if (result) {
        *info = message->info;
    }
    release(message);
    return result;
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
