// A Lottie task on the service thread: the file read whole from the card and parsed from memory,
// slot overrides as edits of the file's JSON, and frames rendered at the animation's real-time
// position.

#include "lottie_private.h"
#include "lottie_scan.h"

#include <storage.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>
#include <lvgl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<size_t> g_task_count{0};

enum class ReadResult { Ok, Failed, TooLarge };

// Reads the file whole, unless it is larger than any the scan lets through.
ReadResult read_file(const char* path, std::string& text) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    const uint64_t size = ok ? storage_file_size(file) : 0;
    const bool too_large = size > lottie_scan::Limits{}.max_bytes;
    ok = ok && !too_large;
    if (ok) {
        text.assign(static_cast<size_t>(size), '\0');
        ok = size == 0 || storage_file_read(file, text.data(), text.size()) == text.size();
        ok = ok && storage_file_get_error(file) == FSE_OK;
    }
    storage_file_close(file);
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return too_large ? ReadResult::TooLarge : ok ? ReadResult::Ok : ReadResult::Failed;
}

std::unique_ptr<rlottie::Animation> parse(LottieServiceTask* task, const std::string& json) {
    task->load_count++;
    const std::string key = std::to_string(reinterpret_cast<uintptr_t>(task)) + ":" + std::to_string(task->load_count);
    return rlottie::Animation::loadFromData(json, key, "", false);
}

void stop(LottieServiceTask* task) {
    task->running = false;
    vexo_event_loop_timer_stop(task->timer);
}

void unload(LottieServiceTask* task) {
    stop(task);
    task->animation.reset();
    task->source_json.clear();
    task->overridden = false;
    free(task->canvas_buf);
    task->canvas_buf = nullptr;
    task->info = {};
}

// Replaces the value of every object carrying `sid` under `node` with a copy of `value`'s
// members, keeping the id. Returns how many it replaced.
size_t replace_slot(cJSON* node, const char* sid, const cJSON* value) {
    size_t replaced = 0;
    if (cJSON_IsObject(node)) {
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(node, "sid");
        if (cJSON_IsString(id) && std::strcmp(id->valuestring, sid) == 0) {
            cJSON* keep = cJSON_Duplicate(id, true);
            while (node->child != nullptr) {
                cJSON_Delete(cJSON_DetachItemViaPointer(node, node->child));
            }
            for (const cJSON* member = value->child; member != nullptr; member = member->next) {
                cJSON_AddItemToObject(node, member->string, cJSON_Duplicate(member, true));
            }
            cJSON_AddItemToObject(node, "sid", keep);
            return 1;
        }
    }
    if (cJSON_IsObject(node) || cJSON_IsArray(node)) {
        for (cJSON* child = node->child; child != nullptr; child = child->next) {
            replaced += replace_slot(child, sid, value);
        }
    }
    return replaced;
}

// The file's JSON with every slot of `slots` applied; empty when a slot is malformed or no
// property carries it.
std::string apply_slots(const std::string& source, const cJSON* slots) {
    cJSON* document = cJSON_ParseWithLength(source.data(), source.size());
    if (document == nullptr) {
        return {};
    }
    bool ok = cJSON_IsObject(slots) && slots->child != nullptr;
    for (const cJSON* slot = ok ? slots->child : nullptr; slot != nullptr && ok; slot = slot->next) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(slot, "p");
        ok = cJSON_IsObject(value) && replace_slot(document, slot->string, value) > 0;
    }
    std::string edited;
    if (ok) {
        char* text = cJSON_PrintUnformatted(document);
        vexo_check(text != nullptr);
        edited = text;
        cJSON_free(text);
    }
    cJSON_Delete(document);
    return edited;
}

bool same_shape(const rlottie::Animation& a, const rlottie::Animation& b) {
    size_t aw = 0, ah = 0, bw = 0, bh = 0;
    a.size(aw, ah);
    b.size(bw, bh);
    return aw == bw && ah == bh && a.totalFrame() == b.totalFrame() && a.frameRate() == b.frameRate();
}

void on_timer(void* context) {
    lottie_task_render(static_cast<LottieServiceTask*>(context));
}

void destroy(LottieServiceTask* task) {
    delete task;
    g_task_count--;
}

void on_first_frame(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    task->pending_renders--;
    if (task->freed) {
        if (task->pending_renders == 0) {
            destroy(task);
        }
        return;
    }
    lottie_task_render(task);
}

} // namespace

uint32_t lottie_task_period_ms(float fps) {
    if (!(fps > 0)) {
        return 0;
    }
    // Above 1000 fps the truncated period would be 0, which the loop's timer cannot run.
    const float period = 1000.0f / fps;
    return period < 1.0f ? 1u : static_cast<uint32_t>(period);
}

LottieServiceTask* lottie_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context) {
    auto* task = new LottieServiceTask{};
    g_task_count++;
    task->owner = service;
    task->callback = callback;
    task->callback_context = context;
    task->timer = vexo_event_loop_timer_alloc(service->event_loop, on_timer, VexoEventLoopTimerTypePeriodic, task);
    return task;
}

void lottie_task_free(LottieServiceTask* task) {
    unload(task);
    vexo_event_loop_timer_free(task->timer);
    task->timer = nullptr;
    task->freed = true;
    if (task->pending_renders == 0) {
        destroy(task);
    }
}

size_t lottie_task_count(void) {
    return g_task_count;
}

bool lottie_task_set_source(LottieServiceTask* task, const char* path) {
    unload(task);
    std::string json;
    const ReadResult read = read_file(path, json);
    if (read != ReadResult::Ok) {
        if (read == ReadResult::TooLarge) {
            VEXO_LOG_E(LOTTIE_TAG, "Refused %s: %s", path, lottie_scan::verdict_text(lottie_scan::Verdict::TooLarge));
        } else {
            VEXO_LOG_E(LOTTIE_TAG, "Cannot read %s", path);
        }
        return false;
    }
    // The renderer's reader recurses and its scene multiplies: what could overflow this thread's
    // stack, hold it for minutes or open a file outside the card stops here.
    const lottie_scan::Verdict verdict = lottie_scan::scan(json.data(), json.size());
    if (verdict != lottie_scan::Verdict::Ok) {
        VEXO_LOG_E(LOTTIE_TAG, "Refused %s: %s", path, lottie_scan::verdict_text(verdict));
        return false;
    }
    std::unique_ptr<rlottie::Animation> animation = parse(task, json);
    if (animation == nullptr) {
        VEXO_LOG_E(LOTTIE_TAG, "Not a Lottie file: %s", path);
        return false;
    }
    size_t width = 0;
    size_t height = 0;
    animation->size(width, height);
    // The renderer's own duration leaves the last frame's time out (a one-frame file lasts 0 s);
    // the file's duration is its frames at its rate.
    const size_t total = animation->totalFrame();
    const double duration = static_cast<double>(total) / animation->frameRate();
    const size_t stride = width == 0 ? 0 : lv_draw_buf_width_to_stride(static_cast<uint32_t>(width), LV_COLOR_FORMAT_ARGB8888);
    // The frame rate divides by the duration and the buffer comes from the file's size: a file
    // without frames, time or area, or one too large for the device's memory, is refused here.
    if (total == 0 || !std::isfinite(duration) || !(duration > 0) || width == 0 || height == 0 || width > LOTTIE_MAX_CANVAS_BYTES ||
        height > LOTTIE_MAX_CANVAS_BYTES || stride * height > LOTTIE_MAX_CANVAS_BYTES) {
        VEXO_LOG_E(LOTTIE_TAG, "Refused %s: %zu x %zu, %zu frames over %f s", path, width, height, total, duration);
        return false;
    }
    task->animation = std::move(animation);
    task->source_json = std::move(json);
    task->max_frame = static_cast<float>(total) - 1.0f;
    task->fps = static_cast<float>(static_cast<double>(total) / duration);
    task->current_frame = 0;
    task->first_frame = task->animation->frameAtPos(0);
    task->info.canvas_width = static_cast<int32_t>(width);
    task->info.canvas_height = static_cast<int32_t>(height);
    task->info.canvas_buf_size = stride * height;
    task->stride_px = stride / 4;
    task->canvas_buf = static_cast<uint32_t*>(malloc(task->info.canvas_buf_size));
    return true;
}

bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    if (task->animation == nullptr) {
        return false;
    }
    if (task->overridden) {
        std::unique_ptr<rlottie::Animation> original = parse(task, task->source_json);
        if (original == nullptr) {
            return false;
        }
        task->animation = std::move(original);
        task->overridden = false;
    }
    cJSON* slots = cJSON_Parse(slot_json);
    const std::string edited = slots == nullptr ? std::string() : apply_slots(task->source_json, slots);
    cJSON_Delete(slots);
    if (edited.empty()) {
        return false;
    }
    std::unique_ptr<rlottie::Animation> animation = parse(task, edited);
    // The frame buffer and the timer were set up for the file's size and frames.
    if (animation == nullptr || !same_shape(*animation, *task->animation)) {
        return false;
    }
    task->animation = std::move(animation);
    task->overridden = true;
    return true;
}

bool lottie_task_start(LottieServiceTask* task) {
    if (task->animation == nullptr) {
        return false;
    }
    task->running = true;
    task->last_frame_time = vexo_get_tick();
    if (std::ceil(task->max_frame) > 0) {
        vexo_event_loop_timer_start(task->timer, lottie_task_period_ms(task->fps));
    } else {
        vexo_event_loop_timer_stop(task->timer);
    }
    task->pending_renders++;
    vexo_event_loop_pend_callback(task->owner->event_loop, on_first_frame, task);
    return true;
}

void lottie_task_render(LottieServiceTask* task) {
    if (!task->running || task->animation == nullptr) {
        return;
    }
    const uint32_t now = vexo_get_tick();
    const uint32_t elapsed = now - task->last_frame_time;
    task->last_frame_time = now;
    const float total = task->max_frame + 1.0f;
    task->current_frame += static_cast<float>(elapsed) / 1000.0f * task->fps;
    // However long the thread stalled, the position stays inside the animation.
    task->current_frame = std::fmod(task->current_frame, total);
    const size_t frame = static_cast<size_t>(std::lround(task->current_frame)) % static_cast<size_t>(total);

    if (auto* hook = task->owner->before_render.load(); hook != nullptr) {
        hook(task);
    }
    std::memset(task->canvas_buf, 0, task->info.canvas_buf_size);
    rlottie::Surface surface(task->canvas_buf, static_cast<size_t>(task->info.canvas_width),
                             static_cast<size_t>(task->info.canvas_height), task->stride_px * 4);
    task->animation->renderSync(task->first_frame + frame, surface);
    // A client that let go while the frame rendered never hears of it.
    std::lock_guard guard(task->callback_mutex);
    if (!task->detached) {
        task->callback(task->canvas_buf, task->callback_context);
    }
}
