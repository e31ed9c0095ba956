/*
 * Starts the IP stack, marks the threads that use sockets, and tells flat-mode callers which
 * addresses belong to simulated interfaces. The start-up hook blocks on a semaphore that the
 * stack's callback releases, so the record appears only after the stack runs. Marking and
 * unmarking share one thread-local slot, in which the marker's address is what counts, not its
 * contents. The address check walks the interface list under the core lock.
 */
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
    // Comparing with the marker leaves a value that something else put in the slot untouched.
    if(vexo_thread_local_storage_pointer_get(self, kNetworkSlot) == &g_thread_marker) {
        vexo_thread_local_storage_pointer_set(self, kNetworkSlot, nullptr);
    }
}

extern "C" bool network_is_model_only_address(uint32_t address) {
    if(network_get_mode() != NetworkModeFlat || !tcpip_is_running()) return false;
    bool model_only = false;
    LOCK_TCPIP_CORE();
    for(const netif* interface = netif_list_head(); interface != nullptr; interface = interface->next) {
        // Without a mask the interface owns its own address alone.
        const uint32_t mask = interface->netmask.addr != 0 ? interface->netmask.addr : 0xffffffffu;
        if(interface->ip_addr.addr == 0 || netif_has_kernel_device(interface)) continue;
        // With a /24 mask only the first three bytes count, so an interface ending in .2 also
        // covers .77.
        if((address & mask) == (interface->ip_addr.addr & mask)) {
            model_only = true;
            break;
        }
    }
    UNLOCK_TCPIP_CORE();
    return model_only;
}
