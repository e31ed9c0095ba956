#include <core/event_loop_link.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>

extern "C" {

void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    vexo_check(link != nullptr);
    const bool in = (event & VexoEventLoopEventIn) != 0;
    if (!in && (event & VexoEventLoopEventOut) == 0) vexo_crash(nullptr);
    // Loops fill and empty the slots inside critical sections; reading them inside one keeps a
    // slot from being released while its item is queued.
    __VexoCriticalInfo critical = __vexo_critical_enter();
    VexoEventLoopItem* item = in ? link->item_in : link->item_out;
    VexoEventLoop* loop = item != nullptr ? vexo_event_loop_item_notify(item) : nullptr;
    __vexo_critical_exit(critical);
    // Woken only now: a loop woken on this processor would otherwise run straight into the
    // critical section still held here and have to sleep again at once.
    if (loop != nullptr) vexo_event_loop_item_wake(loop);
}

} // extern "C"
