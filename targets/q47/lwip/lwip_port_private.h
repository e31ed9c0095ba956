#pragma once

// Shared by the port's own files and its tests: the worker's services to the interfaces, the
// kernel device and the DHCP client. No Asio here: only lwip_worker.cpp includes it.

#include "lwip_port.h"

#include <cstddef>
#include <cstdint>

namespace lwip_port {

constexpr const char* kTag = "LwipGlue";

// Worker side (lwip_worker.cpp).
// Watches `fd` for reading; `on_readable(context)` runs on the worker with the core lock held
// whenever it is readable, until the process ends. Core lock.
void watch_fd(int fd, void (*on_readable)(void* context), void* context);
// True on the worker thread.
bool on_worker();

// Interfaces (lwip_netif.cpp).
// A frame taken from the mailbox, on the worker with the core lock held; frees `p`.
void ethernet_input(pbuf* p, netif* netif);

// Kernel device (lwip_tap.cpp). Core lock for all.
bool kernel_device_write(LwipKernelDevice* device, const void* frame, size_t size);
void kernel_device_set_up(LwipKernelDevice* device, bool up);
void kernel_device_set_addr(LwipKernelDevice* device, uint32_t address, uint32_t mask, uint32_t gateway);

// DHCP client (lwip_dhcp.cpp): takes the frame when it is a reply to port 68 on this interface
// (checked or not: a malformed one is counted and dropped). Core lock.
bool dhcp_take_frame(netif* netif, const uint8_t* frame, size_t size);

// Counts a drop without logging it.
void count_drop(LwipPortDrop kind);

// Counters of the frames that pass a kernel device.
void count_frame_to_kernel();
void count_frame_from_kernel();

// Logs "<what> (counters)" at most once a second per kind.
void log_drop(LwipPortDrop kind, const char* what);

} // namespace lwip_port
