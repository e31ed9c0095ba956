#pragma once

/*
 * Mutexes, normal or recursive, with a known owner.
 *
 * Threads only: taking or giving one in interrupt context returns `VexoStatusErrorISR`. A
 * recursive mutex counts its holder's nesting. Mutexes cannot be watched by an event loop. May
 * be created before the kernel starts. The creator owns it.
 */

#include <core/base.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoMutexTypeNormal = 0,
    VexoMutexTypeRecursive = 1,
} VexoMutexType;

typedef struct VexoMutex VexoMutex;

/** Crash in an interrupt or for another type. */
VexoMutex* vexo_mutex_alloc(VexoMutexType type);
/** Crash in an interrupt or on NULL. */
void vexo_mutex_free(VexoMutex* mutex);
/** Takes it, waiting up to `timeout`. Failure: `VexoStatusErrorResource` when `timeout` is 0,
 * else `VexoStatusErrorTimeout`. */
VexoStatus vexo_mutex_acquire(VexoMutex* mutex, VexoWait timeout);
/** `VexoStatusErrorResource` when the caller does not hold it. */
VexoStatus vexo_mutex_release(VexoMutex* mutex);
/** The holder or NULL. Any context. */
VexoThreadId vexo_mutex_get_owner(VexoMutex* mutex);

#ifdef __cplusplus
}
#endif
