#pragma once

// Starts the storage service's thread as the firmware's services table does: its name, stack and
// application id. For test and benchmark programs that bring up only part of the system.

#include <storage.h>

#include <core/thread.h>

inline VexoThread* storage_service_thread_start() {
    VexoThread* service = vexo_thread_alloc_service("StorageSrv", STORAGE_SERVICE_STACK_SIZE, storage_srv, nullptr);
    vexo_thread_set_appid(service, "storage");
    vexo_thread_start(service);
    return service;
}
