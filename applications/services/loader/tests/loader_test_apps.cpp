#include "loader_test_apps.h"

#include <loader.h>

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstring>

namespace loader_test {

ProbeRecord& probe_record() {
    static ProbeRecord record;
    return record;
}

std::atomic<bool> g_deaf_may_end{false};

namespace {

int32_t set_priority_body(void*) {
    auto* loader = static_cast<Loader*>(vexo_record_open("loader"));
    const bool set = loader_set_priority(loader, 43);
    vexo_record_close("loader");
    return set ? 1 : 0;
}

} // namespace
} // namespace loader_test

using loader_test::probe_record;

// Runs its loop until told to exit. With the argument "priority" it sets its priority to 42 from
// its own thread, then to 43 from a thread of its own making.
extern "C" int32_t probe_loop_app(void* context) {
    const char* args = static_cast<const char*>(context);
    {
        std::lock_guard<std::mutex> lock(probe_record().mutex);
        probe_record().had_args = args != nullptr;
        probe_record().args = args != nullptr ? args : "";
    }
    if(args != nullptr && std::strcmp(args, "priority") == 0) {
        auto* loader = static_cast<Loader*>(vexo_record_open("loader"));
        const bool own = loader_set_priority(loader, 42);
        vexo_record_close("loader");
        VexoThread* child = vexo_thread_alloc_ex("ProbeChild", 4096, loader_test::set_priority_body, nullptr);
        vexo_thread_start(child);
        vexo_thread_join(child);
        const int32_t child_set = vexo_thread_get_return_code(child);
        vexo_thread_free(child);
        std::lock_guard<std::mutex> lock(probe_record().mutex);
        probe_record().own_priority_set = own ? 1 : 0;
        probe_record().child_priority_set = child_set;
    }
    VexoEventLoop* loop = vexo_event_loop_alloc();
    probe_record().takes_signals = true;
    vexo_event_loop_run(loop);
    probe_record().takes_signals = false;
    vexo_event_loop_free(loop);
    return 7;
}

// Installs no signal callback: only the test ends it.
extern "C" int32_t probe_deaf_app(void*) {
    while(!loader_test::g_deaf_may_end) vexo_delay_ms(2);
    loader_test::g_deaf_may_end = false;
    return 0;
}
