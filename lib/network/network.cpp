#include "network.h"

#include <lwip_port.h>
#include <mongoose_glue.h>

#include <core/check.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>

namespace {

// Slot 0 of a socket user holds its stack semaphore on the device; here a marker stands in.
constexpr uint32_t kNetworkSlot = 0;
char g_thread_marker;

void stack_started(void* context) {
    vexo_check(vexo_semaphore_release(static_cast<VexoSemaphore*>(context)) == VexoStatusOk);
}

} // namespace

extern "C" void network_on_system_start(void) {
    VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
    tcpip_init(stack_started, started);
    vexo_check(vexo_semaphore_acquire(started, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(started);
    mg_init_early();
    vexo_record_create("network", nullptr);
}

extern "C" void network_init_current_thread(void*) {
    VexoThreadId self = vexo_thread_get_current_id();
    if(vexo_thread_local_storage_pointer_get(self, kNetworkSlot) == nullptr) {
        vexo_thread_local_storage_pointer_set(self, kNetworkSlot, &g_thread_marker);
    }
}

extern "C" void network_deinit_current_thread(void*) {
    VexoThreadId self = vexo_thread_get_current_id();
    if(vexo_thread_local_storage_pointer_get(self, kNetworkSlot) == &g_thread_marker) {
        vexo_thread_local_storage_pointer_set(self, kNetworkSlot, nullptr);
    }
}
