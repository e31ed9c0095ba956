#pragma once

/*
 * The contract between an event loop and the objects it can wait on.
 *
 * Every subscribable object (message queue, event flag, semaphore, stream buffer, and what is
 * built on them) embeds a `VexoEventLoopLink`: one slot for the loop item waiting for In
 * (something to take) and one for Out (room). At most one In and one Out subscriber exist per
 * object, system-wide. Each object type offers one constant `VexoEventLoopContract` through which
 * a loop finds the link and asks whether In or Out holds right now, and calls
 * `vexo_event_loop_link_notify` on every change. Destroying an object whose link is not empty is
 * a crash.
 *
 * This header does not run loops; the event loop owns the items that the slots point to.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An event of a subscription: exactly one of In and Out, plus flags. */
typedef enum {
    VexoEventLoopEventIn = 0x00000001u,
    VexoEventLoopEventOut = 0x00000002u,
    VexoEventLoopEventMask = 0x00000003u,
    VexoEventLoopEventFlagEdge = 0x00000004u,
    VexoEventLoopEventFlagOnce = 0x00000008u,
    VexoEventLoopEventFlagMask = 0xFFFFFFFCu,
    VexoEventLoopEventReserved = 0xFFFFFFFFu,
} VexoEventLoopEvent;

/** Any subscribable object, passed through untyped. */
typedef void VexoEventLoopObject;
typedef struct VexoEventLoopItem VexoEventLoopItem;

/** Embedded in every subscribable object; both slots NULL while nobody subscribes. */
typedef struct {
    VexoEventLoopItem* item_in;
    VexoEventLoopItem* item_out;
} VexoEventLoopLink;

typedef VexoEventLoopLink* (*VexoEventLoopContractGetLink)(VexoEventLoopObject* object);
/** Whether In (or Out) holds now; `event` is exactly In or Out, anything else is a crash. Any
 * context. */
typedef bool (*VexoEventLoopContractGetLevel)(VexoEventLoopObject* object, VexoEventLoopEvent event);

typedef struct {
    VexoEventLoopContractGetLink get_link;
    VexoEventLoopContractGetLevel get_level;
} VexoEventLoopContract;

/** Tells the subscriber of `event` (In when it has In, else Out) that the object changed; nothing
 * when that slot is empty. An event with neither In nor Out is a crash. Any context, including
 * interrupts; never blocks or allocates. */
void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
