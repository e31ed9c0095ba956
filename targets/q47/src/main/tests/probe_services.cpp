// The start-up probe's services and hooks (probe/korvane_tables.json). They stand in for a
// firmware's, and one of them, the inspector, reports what start-up left behind: the thread list
// once the quick hooks have returned, and whether running more hooks gives all their heap back.
// KORVANE_PROBE_SCENARIO turns the last service into one that returns ("service_returns") or
// aborts ("service_aborts") once the inspection is done, when no other thread logs any more (the
// crash report does not wait for the log lock, so a line logged meanwhile would interleave).

#include <korvane_init.h>

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <core/thread_list.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "Probe";
constexpr int kQuickHooks = 2;
constexpr int kExtraHookRuns = 3;
constexpr uint32_t kTimeoutMs = 5000;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kSettledMs = 100;

std::atomic<int> g_quick_hooks_done{0};
std::atomic<bool> g_inspection_done{false};
std::atomic<bool> g_gate_open{false};

[[noreturn]] void idle_for_ever() {
    for(;;) {
        vexo_thread_flags_wait(1, VexoFlagWaitAny, VexoWaitForever);
    }
}

template <typename Condition>
bool wait_until(Condition condition) {
    for(uint32_t waited = 0; waited < kTimeoutMs; waited += kPollMs) {
        if(condition()) {
            return true;
        }
        vexo_delay_ms(kPollMs);
    }
    return condition();
}

size_t count_hook_threads() {
    VexoThreadList* list = vexo_thread_list_alloc();
    vexo_thread_enumerate(list);
    size_t count = 0;
    for(size_t i = 0; i < vexo_thread_list_size(list); i++) {
        count += std::strcmp(vexo_thread_list_get_at(list, i)->name, "Hook thread") == 0 ? 1 : 0;
    }
    vexo_thread_list_free(list);
    return count;
}

void log_thread_list() {
    VexoThreadList* list = vexo_thread_list_alloc();
    vexo_thread_enumerate(list);
    for(size_t i = 0; i < vexo_thread_list_size(list); i++) {
        const VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
        VEXO_LOG_I(kTag, "thread \"%s\" appid \"%s\"", item->name, item->app_id);
    }
    vexo_thread_list_free(list);
}

// The free heap once nothing has changed it for a while: "Init" frees a finished hook thread a
// little after the thread has left the thread list.
size_t settled_free_heap() {
    size_t previous = memmgr_get_free_heap();
    for(uint32_t stable = 0, waited = 0; stable < kSettledMs && waited < kTimeoutMs; waited += kPollMs) {
        vexo_delay_ms(kPollMs);
        const size_t now = memmgr_get_free_heap();
        stable = now == previous ? stable + kPollMs : 0;
        previous = now;
    }
    return previous;
}

} // namespace

extern "C" {

void probe_quick_hook(void) {
    g_quick_hooks_done++;
}

// The inspector's own hooks return only once run_startup_hook has returned to it: the runtime's
// vexo_thread_start still writes to the thread after the task exists, which races with "Init"
// freeing a thread that has already ended, unless "Init" itself started it.
static void probe_gated_hook(void) {
    while(!g_gate_open) {
        vexo_delay_ms(1);
    }
    g_quick_hooks_done++;
}

static const KorvaneInternalOnStartHook kGatedHook = {probe_gated_hook, 512};

void probe_blocking_hook(void) {
    idle_for_ever();
}

int32_t probe_idle_srv(void* context) {
    idle_for_ever();
}

int32_t probe_omega_srv(void* context) {
    const char* scenario = std::getenv("KORVANE_PROBE_SCENARIO");
    if(scenario == nullptr) {
        idle_for_ever();
    }
    while(!g_inspection_done) {
        vexo_delay_ms(kPollMs);
    }
    if(std::strcmp(scenario, "service_returns") == 0) {
        return 0;
    }
    if(std::strcmp(scenario, "service_aborts") == 0) {
        std::abort();
    }
    idle_for_ever();
}

int32_t probe_inspector_srv(void* context) {
    const bool hooks_returned = wait_until([] { return g_quick_hooks_done == kQuickHooks; }) &&
                                wait_until([] { return count_hook_threads() == 1; });
    VEXO_LOG_I(kTag, "Quick hooks returned: %s", hooks_returned ? "yes" : "no");
    log_thread_list();

    const size_t baseline = settled_free_heap();
    for(int run = 0; run < kExtraHookRuns; run++) {
        const int done = g_quick_hooks_done;
        g_gate_open = false;
        run_startup_hook(&kGatedHook);
        g_gate_open = true;
        wait_until([done] { return g_quick_hooks_done == done + 1; });
        wait_until([] { return count_hook_threads() == 1; });
    }
    wait_until([baseline] { return memmgr_get_free_heap() == baseline; });
    VEXO_LOG_I(kTag, "Free heap before %d more hooks: %zu, after: %zu", kExtraHookRuns, baseline,
        memmgr_get_free_heap());
    VEXO_LOG_I(kTag, "Inspection done");
    g_inspection_done = true;
    idle_for_ever();
}

} // extern "C"
