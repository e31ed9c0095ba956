#pragma once

/*
 * The Lottie service ("LottieSrv", record "lottie"): renders Lottie (JSON vector) animations in a
 * thread of its own, whose large stack the vector renderer needs and whose work never holds up
 * the GUI thread. A client owns tasks; each task loads one file from the card, renders its frames
 * into a premultiplied ARGB8888 buffer on a periodic timer at the animation's rate (real time:
 * frames are skipped when rendering is slower) and hands each finished frame to the client's
 * callback. It does not show anything itself and does not copy frames anywhere.
 *
 * Every request may be called from any thread but the service's own, also by the GUI thread or
 * under the GUI lock: it waits for the one-message queue and for the service thread's answer, both
 * together at most LOTTIE_SERVICE_REQUEST_TIMEOUT_MS, and fails when the time runs out (a frame
 * that renders for long holds the service thread up). Freeing a task never waits for the service.
 * A NULL task or a NULL argument stops the system.
 *
 * Files are checked before the renderer parses them (lottie_scan.h): a file whose nesting,
 * layers, shapes or repeaters would overflow the thread's stack or make a frame cost seconds, or
 * that names an image outside itself, is refused with one log line naming it.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOTTIE "lottie"

/** The longest a request waits for the service, in ms. */
#define LOTTIE_SERVICE_REQUEST_TIMEOUT_MS 1000u

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    /** Bytes of the frame: a row is the toolkit's ARGB8888 stride for the width. */
    size_t canvas_buf_size;
} LottieServiceTaskInfo;

/** Called in the Lottie thread after each rendered frame. `canvas_buf` (canvas_buf_size bytes,
 * premultiplied ARGB8888) belongs to the task and is overwritten by the next frame: copy it
 * before returning. */
typedef void (*LottieServiceTaskCallback)(const void* canvas_buf, void* context);

/** A new task without a file; free it with lottie_service_task_free. NULL when the service did
 * not answer in time. */
LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context);

/** Lets go of the task without waiting for the service: once it returns no callback reaches the
 * client (it waits only for a callback already running). The service stops the task's rendering
 * and frees it with its frame buffer after the frame it may be rendering. */
void lottie_service_task_free(LottieServiceTask* task);

/** Loads the file at `path` (read whole through the storage service) and stops rendering until
 * the next start. False when the file cannot be read, is refused by the pre-scan or cannot be
 * parsed, has no frames, a duration not above 0, a side of 0, or a frame above 64 KiB; the task
 * then holds no file. */
bool lottie_service_task_set_source(LottieServiceTask* task, const char* path);

/** Applies a slot override: a JSON object mapping slot ids to {"p": property}. Every property of
 * the file carrying a slot's id ("sid") takes the slot's property value. Earlier overrides are
 * undone first, also when this one fails. False when the text does not parse, a slot has no
 * property value, no property carries a slot's id, no file is loaded, or the result does not
 * load with the same size and frames. */
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json);

/** False (and `info` untouched) before a file is loaded. */
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);

/** Starts rendering from the current position: the first frame at once, then one per period of
 * 1000 / fps ms; an animation of one frame is rendered once. False before a file is loaded. */
bool lottie_service_task_start(LottieServiceTask* task);

/** The service thread's entry (services table). Never returns. */
int32_t lottie_srv(void* context);

#ifdef __cplusplus
}
#endif
