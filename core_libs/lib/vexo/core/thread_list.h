#pragma once

/*
 * A list of every kernel task with its figures and CPU use, for listings such as "top".
 *
 * Enumerating fills the list from a snapshot of the kernel's tasks: an item per task, in the
 * order tasks were first seen; items of tasks that ended since the previous snapshot are dropped.
 * CPU figures compare the run-time counters of the last two snapshots, so the first enumeration
 * gives 0 for every task. The list and its items (and their texts) belong to the caller that
 * allocated the list and are used from one thread.
 */

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VexoThread* thread; /* the task handle; a VexoThread only for tasks made by the runtime */
    const char* app_id; /* copies owned by the item, valid until the next enumeration */
    const char* name;
    VexoThreadPriority priority;
    uint32_t stack_address; /* lowest stack address (its low 32 bits on the host) */
    size_t heap;            /* allocation balance; 0 when the task is not traced */
    uint32_t stack_size;    /* bytes */
    uint32_t stack_min_free; /* bytes never used */
    const char* state;      /* "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?" */
    float cpu;              /* percent of one processor, 0..200 */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick; /* tick of the snapshot that last saw the task */
} VexoThreadListItem;

typedef struct VexoThreadList VexoThreadList;

VexoThreadList* vexo_thread_list_alloc(void);
void vexo_thread_list_free(VexoThreadList* list);
size_t vexo_thread_list_size(VexoThreadList* list);
/** Crash when `position` is out of range. */
VexoThreadListItem* vexo_thread_list_get_at(VexoThreadList* list, size_t position);
/** The item of `thread`, appended empty when the list has none. */
VexoThreadListItem* vexo_thread_list_get_or_insert(VexoThreadList* list, VexoThread* thread);
/** Takes the next snapshot's run time and interrupt time, drops items not seen at `tick` and
 * computes every item's `cpu`. */
void vexo_thread_list_process(VexoThreadList* list, uint32_t runtime, uint32_t tick);
/** Interrupt time over run time between the last two snapshots. */
float vexo_thread_list_get_isr_time(VexoThreadList* list);
/** Refreshes the list from a snapshot of all kernel tasks (with the scheduler suspended).
 * Returns true; false when the snapshot could not be taken. Thread context; crash on NULL. */
bool vexo_thread_enumerate(VexoThreadList* list);

#ifdef __cplusplus
}
#endif
