/*
 * Lists the kernel's tasks and works out how much processor time they used between two
 * enumerations. vexo_thread_enumerate takes a snapshot with the scheduler suspended, finds or
 * creates a record per task and stamps it with the current tick and generation.
 * vexo_thread_list_process then drops the records without a fresh stamp and computes the shares
 * from counter differences. The same list must therefore be enumerated repeatedly, as a share
 * needs an earlier sample. The list has no lock of its own, and pointers to items or their texts
 * may become invalid with the next enumeration.
 */
#include <core/thread_list.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <core/thread_private.h>
#include <kernel/kernel.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr float kCpuLimit = 200.0f; // two processors

struct ItemRecord {
    VexoThreadListItem item;
    // The item's texts are copies: a thread may be freed right after the snapshot.
    char* app_id;
    char* name;
    // The enumeration that last saw the task. Two enumerations can fall into one tick, so the
    // tick alone cannot tell that a task has gone.
    uint64_t generation;
};

// Returns string literals, so an item can hold the pointer without a copy, unlike its name and
// application id.
const char* state_name(KernelTaskState state) {
    switch (state) {
    case KernelTaskStateRunning: return "Running";
    case KernelTaskStateReady: return "Ready";
    case KernelTaskStateBlocked: return "Blocked";
    case KernelTaskStateSuspended: return "Suspended";
    case KernelTaskStateDeleted: return "Deleted";
    case KernelTaskStateInvalid: return "Invalid";
    }
    return "?";
}

// The field is null between free and allocation, so a null text leaves a value that free_record
// can release. The field must hold null or a malloc'ed string on entry.
void replace_text(char** field, const char* text) {
    std::free(*field);
    *field = nullptr;
    if (text == nullptr) return;
    const size_t length = std::strlen(text) + 1;
    *field = static_cast<char*>(std::malloc(length));
    vexo_check(*field != nullptr);
    std::memcpy(*field, text, length);
}

void free_record(ItemRecord* record) {
    std::free(record->app_id);
    std::free(record->name);
    vexo::object_free(record);
}

// Total interrupt time. The hardware layer will report it; until then the kernel's own count of
// time spent in simulated handlers stands in.
uint32_t isr_time_total() {
    return kernel_isr_get_time_total();
}

} // namespace

struct VexoThreadList {
    // Owns the records; the map below refers to the same ones, so an insertion or removal has to
    // change both.
    std::vector<ItemRecord*> items; // first-seen order
    // The key is the task handle cast to VexoThread*. A bare kernel task has no such record behind
    // it, so the pointer is used here only as an identity.
    std::unordered_map<VexoThread*, ItemRecord*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint64_t generation;
};

// vexo_thread_enumerate casts an item pointer back to its ItemRecord, which works only while the
// item is the first member.
static_assert(offsetof(ItemRecord, item) == 0);

extern "C" {

VexoThreadList* vexo_thread_list_alloc(void) {
    return vexo::object_alloc<VexoThreadList>();
}

void vexo_thread_list_free(VexoThreadList* list) {
    vexo_check(list != nullptr);
    for (ItemRecord* record : list->items) free_record(record);
    vexo::object_free(list);
}

size_t vexo_thread_list_size(VexoThreadList* list) {
    vexo_check(list != nullptr);
    return list->items.size();
}

// The pointer stays valid until an enumeration drops the task or the list is freed; positions
// shift when earlier tasks disappear.
VexoThreadListItem* vexo_thread_list_get_at(VexoThreadList* list, size_t position) {
    vexo_check(list != nullptr);
    vexo_check(position < list->items.size());
    return &list->items[position]->item;
}

// A new record gets the list's current generation but no tick. vexo_thread_list_process keeps it
// only if the caller sets item.tick to the tick passed there.
VexoThreadListItem* vexo_thread_list_get_or_insert(VexoThreadList* list, VexoThread* thread) {
    vexo_check(list != nullptr);
    auto found = list->search.find(thread);
    if (found != list->search.end()) return &found->second->item;
    auto* record = vexo::object_alloc<ItemRecord>();
    record->item.thread = thread;
    record->generation = list->generation;
    list->items.push_back(record);
    list->search.emplace(thread, record);
    return &record->item;
}

void vexo_thread_list_process(VexoThreadList* list, uint32_t runtime, uint32_t tick) {
    vexo_check(list != nullptr);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = isr_time_total();
    // Unsigned subtraction stays right across one wrap of the counter: from 0xFFFFFFF0 to 0x10
    // gives 32.
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;

    std::vector<ItemRecord*> kept;
    kept.reserve(list->items.size());
    for (ItemRecord* record : list->items) {
        VexoThreadListItem& item = record->item;
        // The tick must match the one passed in and the generation the latest enumeration; failing
        // either means the task was not seen this time.
        if (item.tick != tick || record->generation != list->generation) {
            // The map entry goes first because its key is read from the record that is freed next.
            list->search.erase(item.thread);
            free_record(record);
            continue;
        }
        kept.push_back(record);
        float cpu = 0.0f;
        // A counter of 0 counts as no sample, so a task without two usable samples shows 0.
        // Otherwise, a counter going from 1000 to 1500 while the runtime advances by 2000 gives
        // 500 / 2000 * 100 = 25 percent.
        if (item.counter_current != item.counter_previous && item.counter_current != 0 &&
            item.counter_previous != 0 && runtime_delta != 0) {
            cpu = static_cast<float>(item.counter_current - item.counter_previous) /
                  static_cast<float>(runtime_delta) * 100.0f;
            // A value beyond the limit cannot be a real share, so it is shown as 0 rather than cut
            // down to the limit.
            if (cpu > kCpuLimit) cpu = 0.0f;
        }
        item.cpu = cpu;
    }
    list->items.swap(kept);
}

// The result is a fraction, not a percentage like item.cpu: 50 units of interrupt time in a
// runtime of 1000 give 0.05.
float vexo_thread_list_get_isr_time(VexoThreadList* list) {
    vexo_check(list != nullptr);
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if (runtime_delta == 0) return 0.0f;
    return static_cast<float>(list->isr_current - list->isr_previous) /
           static_cast<float>(runtime_delta);
}

bool vexo_thread_enumerate(VexoThreadList* list) {
    vexo_check(list != nullptr);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // Held until the items are complete, so the task count still fits the snapshot and the
    // threads' names and ids can be copied before vexo_thread_free releases them.
    kernel_scheduler_suspend();
    const uint32_t tick = vexo_get_tick();
    const size_t capacity = kernel_task_count();
    auto* statuses = static_cast<KernelTaskStatus*>(std::calloc(capacity, sizeof(KernelTaskStatus)));
    // The list has not been touched yet, so after a failure it still shows the previous
    // enumeration.
    if (statuses == nullptr) {
        kernel_scheduler_resume();
        return false;
    }
    uint32_t runtime = 0;
    // Raised before the loop, so that records left with the old number are recognised as gone.
    ++list->generation;
    const size_t count = kernel_task_snapshot(statuses, capacity, &runtime);
    for (size_t i = 0; i < count; ++i) {
        const KernelTaskStatus& status = statuses[i];
        auto* record = reinterpret_cast<ItemRecord*>(
            vexo_thread_list_get_or_insert(list, reinterpret_cast<VexoThread*>(status.task)));
        VexoThreadListItem& item = record->item;
        // vexo_thread_list_get_or_insert stamps only new records; a task already known needs its
        // stamp renewed here or it would be dropped.
        record->generation = list->generation;
        replace_text(&record->app_id, vexo_thread_get_appid(status.task));
        replace_text(&record->name, status.name);
        item.app_id = record->app_id;
        item.name = record->name;
        item.priority = static_cast<VexoThreadPriority>(status.priority);
        item.stack_address = static_cast<uint32_t>(status.stack_base);
        item.heap = vexo::thread_heap_balance(status.task);
        item.stack_size = static_cast<uint32_t>(status.stack_size);
        item.stack_min_free = static_cast<uint32_t>(status.stack_high_water);
        item.state = state_name(status.state);
        // The last sample has to move to previous before the new one overwrites it, or the
        // difference would be lost.
        item.counter_previous = item.counter_current;
        item.counter_current = status.runtime_counter;
        item.tick = tick;
    }
    std::free(statuses);
    vexo_thread_list_process(list, runtime, tick);
    kernel_scheduler_resume();
    return true;
}

} // extern "C"
