#pragma once

// The Lottie service's records and requests, shared by its files and its tests.

#include "lottie.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <rlottie.h>

#include <memory>
#include <string>

#define LOTTIE_TAG "LottieSrv"
/** The largest frame a task renders: the back display's 160 x 80 x 4 fits with room to spare. */
#define LOTTIE_MAX_CANVAS_BYTES (64u * 1024u)

typedef enum {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
    LottieServiceRequestTypeMax = 6,
} LottieServiceRequestType;

typedef struct {
    LottieServiceRequestType type;
    /** Alloc: the callback and its context; otherwise the task and the request's argument. */
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* context;
        } alloc;
        struct {
            LottieServiceTask* task;
            const void* argument;
        } task;
    } request;
    /** Where the answer goes: LottieServiceTask** for Alloc, bool* for the others but Free. */
    void* result;
    VexoApiLock lock;
} LottieServiceMessage;

struct LottieService {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
};

struct LottieServiceTask {
    LottieService* owner = nullptr;
    VexoEventLoopTimer* timer = nullptr;
    /** Premultiplied ARGB8888 at the toolkit's stride; NULL until a file is loaded. */
    uint32_t* canvas_buf = nullptr;
    std::unique_ptr<rlottie::Animation> animation;
    /** The file's JSON as read: what an override starts from and what a reset goes back to. */
    std::string source_json;
    bool overridden = false;
    LottieServiceTaskCallback callback = nullptr;
    void* callback_context = nullptr;
    LottieServiceTaskInfo info{};
    size_t stride_px = 0;
    float fps = 0;
    float max_frame = 0;
    float current_frame = 0;
    /** The renderer's number of the file's first frame ("ip"). */
    size_t first_frame = 0;
    uint32_t last_frame_time = 0;
    /** Rendering wanted: set by a start, cleared by a new source. */
    bool running = false;
    /** First-frame calls pended and not yet run: a freed task waits for them. */
    uint32_t pending_renders = 0;
    bool freed = false;
    /** Each load gets its own key, so the renderer never hands back an older model. */
    uint32_t load_count = 0;
};

/** The service's state on the calling thread (which becomes the service thread); the caller
 * publishes it. */
LottieService* lottie_service_alloc(void);

/* Task work, on the service thread. */
LottieServiceTask* lottie_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context);
void lottie_task_free(LottieServiceTask* task);
bool lottie_task_set_source(LottieServiceTask* task, const char* path);
bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_json);
bool lottie_task_start(LottieServiceTask* task);
/** Advances the position by the time since the last render and renders that frame. */
void lottie_task_render(LottieServiceTask* task);
/** The period of the task's timer in ms for its frame rate (0 for a rate of 0). */
uint32_t lottie_task_period_ms(float fps);
