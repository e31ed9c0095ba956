#pragma once

// Inside the runtime only: the event loop's records, shared by its files (event_loop*.cpp) and
// its tests.

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/list_private.h>
#include <core/thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vexo {

// Notification word of the owner thread that the loop sleeps on (0: kernel, 1: thread flags).
constexpr uint32_t kEventLoopSlot = 2;
constexpr uint32_t kEventLoopAllFlags = VexoEventLoopFlagEvent | VexoEventLoopFlagStop |
                                        VexoEventLoopFlagTimer | VexoEventLoopFlagPending |
                                        VexoEventLoopFlagCustom;

// Objects signal from interrupts and other threads, so what they touch is guarded by the
// runtime's critical section.
class CriticalSection {
public:
    CriticalSection() : info_(__vexo_critical_enter()) {}
    ~CriticalSection() { __vexo_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __VexoCriticalInfo info_;
};

} // namespace vexo

enum VexoEventLoopState : uint8_t {
    VexoEventLoopStateStopped = 0,
    VexoEventLoopStateRunning = 1,
};

enum VexoEventLoopTimerRequest : uint8_t {
    VexoEventLoopTimerRequestNone = 0,
    VexoEventLoopTimerRequestStart = 1,
    VexoEventLoopTimerRequestStop = 2,
    VexoEventLoopTimerRequestFree = 3,
};

struct VexoEventLoopItem {
    // NULL once the subscription ended inside the item's own callback: released after it.
    VexoEventLoop* owner;
    VexoEventLoopEvent event;
    VexoEventLoopObject* object;
    const VexoEventLoopContract* contract;
    VexoEventLoopEventCallback callback;
    void* callback_context;
    vexo::ListNode waiting;    // the owner's waiting list; guarded by the critical section
    vexo::ListNode subscribed; // the owner's subscriptions, by object address
};

struct VexoEventLoopTimer {
    VexoEventLoop* owner;
    VexoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;      // of the last applied start
    uint32_t start_time;    // tick
    uint32_t next_interval; // of the most recent start request
    vexo::ListNode listed;    // the timer list, while active
    vexo::ListNode requested; // the request queue, while a request is queued
    VexoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct VexoEventLoopPendingCall {
    VexoEventLoopPendingCallback callback;
    void* context;
    vexo::ListNode queued;
};

namespace vexo {

using EventLoopItemList = IntrusiveList<VexoEventLoopItem, offsetof(VexoEventLoopItem, waiting)>;
using EventLoopItemMap = IntrusiveList<VexoEventLoopItem, offsetof(VexoEventLoopItem, subscribed)>;
using EventLoopTimerList = IntrusiveList<VexoEventLoopTimer, offsetof(VexoEventLoopTimer, listed)>;
using EventLoopTimerQueue =
    IntrusiveList<VexoEventLoopTimer, offsetof(VexoEventLoopTimer, requested)>;
using EventLoopPendingQueue =
    IntrusiveList<VexoEventLoopPendingCall, offsetof(VexoEventLoopPendingCall, queued)>;

} // namespace vexo

struct VexoEventLoop {
    VexoThreadId thread_id;
    VexoEventLoopState state;
    VexoEventLoopItem* current_item;
    // Ascending object addresses. Read and changed by the owner; changed inside the critical
    // section because notifications walk from the objects to the items.
    vexo::EventLoopItemMap subscriptions;
    vexo::EventLoopItemList waiting; // guarded by the critical section
    vexo::EventLoopTimerList timers; // ascending remaining time
    vexo::EventLoopTimerQueue timer_requests;
    vexo::EventLoopPendingQueue pending;
    struct {
        uint32_t interval;
        uint32_t prev_time;
        VexoEventLoopTickCallback callback;
        void* callback_context;
    } tick;
    struct {
        uint32_t events; // guarded by the critical section
        VexoEventLoopCustomCallback callback;
        void* context;
    } custom;
    size_t timer_count; // allocated and not yet released
    bool signal_callback_installed;
    // Notifiers that queued an item and wake the loop after leaving their critical section; the
    // loop's memory must outlive them.
    std::atomic<uint32_t> notifiers;
};

namespace vexo {

// Every call but stop, custom events and notifications comes from the owner.
void event_loop_check_owner(const VexoEventLoop* loop);
// ORs loop flags into the owner's notification word. Any context.
void event_loop_raise(const VexoEventLoop* loop, uint32_t flags);

// Serves the first waiting item (the Event flag).
void event_loop_process_waiting(VexoEventLoop* loop);
// Takes every subscription off its object and releases it.
void event_loop_drop_subscriptions(VexoEventLoop* loop);

// Applies the queued timer requests (the Timer flag).
void event_loop_apply_timer_requests(VexoEventLoop* loop);
// Ticks until the first timer expires; VexoWaitForever without timers.
VexoWait event_loop_timer_wait(const VexoEventLoop* loop, uint32_t now);
// Fires the first timer when it has expired; true when one fired.
bool event_loop_fire_timer(VexoEventLoop* loop);

} // namespace vexo
