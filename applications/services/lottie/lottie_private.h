#pragma once

// The Lottie service's records and requests, shared by its files and its tests.

#include "lottie.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <rlottie.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

/** One request, shared by the caller and the service thread: each holds a reference, and the
 * last to let go frees it. A caller whose wait runs out abandons it; the service then skips it,
 * or drops its answer (a task allocated for nobody is freed again). */
struct LottieServiceMessage {
    LottieServiceRequestType type = LottieServiceRequestTypeMax;
    /** Alloc: the callback and its context; otherwise the task. */
    LottieServiceTaskCallback callback = nullptr;
    void* context = nullptr;
    LottieServiceTask* task = nullptr;
    /** The path or the slot text, copied: an abandoning caller takes its own away. */
    std::string argument;
    /** The answers. */
    LottieServiceTask* allocated = nullptr;
    bool result = false;
    LottieServiceTaskInfo info{};
    VexoApiLock lock = nullptr;
    std::mutex mutex;
    bool abandoned = false;
    bool answered = false;
    std::atomic<int> references{2};
};

struct LottieService {
    VexoEventLoop* event_loop;
    /** Holds one LottieServiceMessage* at a time. */
    VexoMessageQueue* message_queue;
    /** Tasks their clients have let go, released by the service thread between renders. */
    std::mutex released_mutex;
    std::vector<LottieServiceTask*> released;
    /** Tests stall the thread here, before a frame renders, to stand for a frame that takes
     * minutes. */
    std::atomic<void (*)(LottieServiceTask* task)> before_render{nullptr};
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
    /** Held while the callback runs; a client letting go of the task takes it to set `detached`,
     * after which no callback reaches the client. */
    std::mutex callback_mutex;
    bool detached = false;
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

/** Custom event bit of the service loop: released tasks are waiting. */
#define LOTTIE_EVENT_RELEASED 1u

/** The service's state on the calling thread (which becomes the service thread); the caller
 * publishes it. */
LottieService* lottie_service_alloc(void);

/* Task work, on the service thread. */
LottieServiceTask* lottie_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context);
void lottie_task_free(LottieServiceTask* task);
/** Tasks that exist, freed or not yet released; for tests. */
size_t lottie_task_count(void);
bool lottie_task_set_source(LottieServiceTask* task, const char* path);
bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_json);
bool lottie_task_start(LottieServiceTask* task);
/** Advances the position by the time since the last render and renders that frame. */
void lottie_task_render(LottieServiceTask* task);
/** The period of the task's timer in ms for its frame rate (0 for a rate of 0). */
uint32_t lottie_task_period_ms(float fps);
