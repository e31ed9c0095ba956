// Software timers: every command goes through the command queue of the timer task
// "TimersSrv", which keeps the active timers sorted by expiry, sleeps until the first one is due
// or a command arrives, and runs callbacks and pended functions one at a time, in order.

#include "kernel_object.h"

namespace kernel {
namespace {

struct Timer {
    static constexpr uint32_t kMagic = 0x544D5253u;
    uint32_t magic = kMagic;
    const char* name;
    void* id;
    KernelTimerCallback callback;
    bool auto_reload;
    // Atomic, like active, because the getters read it from other threads while the timer task
    // changes it.
    std::atomic<uint32_t> period;
    std::atomic<bool> active{false};
    // Owned by the timer task.
    uint64_t expiry = 0;
    Timer* next = nullptr;
    Timer* prev = nullptr;
    // Needed because a sole listed timer has null links too, just like an unlisted one.
    bool listed = false;
};

enum class CommandKind : uint8_t { Start, Stop, ChangePeriod, Delete, Pend };

struct Command {
    CommandKind kind;
    Timer* timer;
    // The new period for ChangePeriod, the second argument for Pend, otherwise 0.
    uint32_t value;
    // Elapsed tick at which the caller issued the command; start and period change count from
    // here, not from when the timer task gets to it.
    uint64_t issued;
    KernelPendedFunction function;
    void* parameter1;
};

struct TimerService {
    KernelQueueStatic queue_storage;
    uint8_t buffer[KERNEL_TIMER_QUEUE_LENGTH * sizeof(Command)];
    KernelQueue* queue = nullptr;
    KernelTaskStatic task_storage;
    // The timer task's own: the active timers sorted by expiry.
    Timer* head = nullptr;
};

TimerService& service() {
    // Built on first use and never freed, so commands can be queued before the timer task exists.
    static TimerService* instance = [] {
        auto* created = new TimerService();
        created->queue = kernel_queue_create_static(&created->queue_storage, KERNEL_TIMER_QUEUE_LENGTH,
                                                    sizeof(Command), created->buffer);
        return created;
    }();
    return *instance;
}

Timer* timer_from(const KernelTimer* handle) {
    return object_from<Timer>(handle);
}

void unlist(TimerService& s, Timer* timer) {
    // Lets callers unlist without asking whether the timer is running.
    if (!timer->listed) return;
    (timer->prev ? timer->prev->next : s.head) = timer->next;
    if (timer->next) timer->next->prev = timer->prev;
    timer->prev = timer->next = nullptr;
    timer->listed = false;
}

// Timers due together fire in the order they were started.
void list_in_order(TimerService& s, Timer* timer) {
    Timer* before = nullptr;
    Timer* after = s.head;
    // Passing equal expiries puts a newcomer last: 20 added to 10, 20, 30 lands between the old 20
    // and 30.
    while (after != nullptr && after->expiry <= timer->expiry) {
        before = after;
        after = after->next;
    }
    timer->prev = before;
    timer->next = after;
    (before ? before->next : s.head) = timer;
    if (after) after->prev = timer;
    timer->listed = true;
}

void arm(TimerService& s, Timer* timer, uint64_t from) {
    // Must leave the list before expiry changes, since expiry is the sort key. Arming a running
    // timer therefore just moves it.
    unlist(s, timer);
    timer->expiry = from + timer->period.load(std::memory_order_relaxed);
    list_in_order(s, timer);
    timer->active.store(true);
}

void run_command(TimerService& s, const Command& command) {
    Timer* timer = command.timer;
    switch (command.kind) {
    case CommandKind::Start:
        arm(s, timer, command.issued);
        break;
    case CommandKind::ChangePeriod:
        timer->period.store(command.value);
        // Changing the period also starts a stopped timer.
        arm(s, timer, command.issued);
        break;
    case CommandKind::Stop:
        unlist(s, timer);
        timer->active.store(false);
        break;
    case CommandKind::Delete:
        unlist(s, timer);
        timer->active.store(false);
        timer->magic = 0;
        break;
    case CommandKind::Pend:
        // Runs on the timer task, so a slow function holds up every timer and all later commands.
        command.function(command.parameter1, command.value);
        break;
    }
}

void fire_due(TimerService& s) {
    // Read once per pass: a reloaded timer always lands after this tick, so the loop ends even if
    // callbacks are slow.
    uint64_t now = elapsed_ticks();
    while (s.head != nullptr && s.head->expiry <= now) {
        Timer* timer = s.head;
        unlist(s, timer);
        if (timer->auto_reload) {
            // Missed periods are skipped, keeping the phase, rather than fired in a burst.
            uint64_t period = timer->period.load(std::memory_order_relaxed);
            uint64_t next = timer->expiry + period;
            // With expiry 100, period 10 and now 135, next is 110, then 110 + 20 + 10 = 140. A
            // next equal to now also moves on one period.
            if (next <= now) next += (now - next) / period * period + period;
            timer->expiry = next;
            list_in_order(s, timer);
        } else {
            timer->active.store(false);
        }
        // Called last, when the timer is already relisted or inactive; commands issued by the
        // callback wait in the queue until this pass is over.
        timer->callback(reinterpret_cast<KernelTimer*>(timer));
    }
}

void timer_task_main(void*) {
    TimerService& s = service();
    for (;;) {
        fire_due(s);
        // Worked out anew on each pass, since a command or callback may have changed which timer
        // is first. A timeout just loops back to fire_due.
        int64_t deadline = s.head ? deadline_at_elapsed_tick(s.head->expiry) : kNoDeadline;
        Command command;
        if (queue_receive_until(s.queue, &command, deadline)) run_command(s, command);
    }
}

bool issue(Command command, uint32_t timeout) {
    ensure_init();
    // Stamped before the send may block: a start issued at 100 with period 50 is due at 150 even
    // if queued at 120.
    command.issued = elapsed_ticks();
    // Before the start nobody drains the queue, so waiting for room would wait for ever.
    if (!scheduler_started()) timeout = 0;
    // True means the command was queued, not that it has run.
    return kernel_queue_send(service().queue, &command, timeout);
}

} // namespace

void start_timer_task() {
    TimerService& s = service();
    KernelTask* task = kernel_task_create_static(&s.task_storage, KERNEL_TIMER_TASK_NAME,
                                                 KERNEL_TIMER_TASK_PRIORITY, KERNEL_TIMER_TASK_STACK,
                                                 timer_task_main, nullptr);
    KERNEL_ASSERT(task != nullptr);
}

} // namespace kernel

using namespace kernel;

extern "C" {

KernelTimer* kernel_timer_create_static(KernelTimerStatic* storage, const char* name, uint32_t period,
                                        bool auto_reload, void* id, KernelTimerCallback callback) {
    // A zero period would make fire_due divide by zero.
    KERNEL_ASSERT(callback != nullptr && period != 0);
    auto* timer = object_construct<Timer>(storage);
    // Only the pointer is kept, so the text must outlive the timer.
    timer->name = name;
    timer->id = id;
    timer->callback = callback;
    timer->auto_reload = auto_reload;
    timer->period.store(period);
    return reinterpret_cast<KernelTimer*>(timer);
}

void* kernel_timer_get_id(const KernelTimer* timer) {
    return timer_from(timer)->id;
}

bool kernel_timer_start(KernelTimer* timer, uint32_t timeout) {
    return issue(Command{CommandKind::Start, timer_from(timer), 0, 0, nullptr, nullptr}, timeout);
}

bool kernel_timer_stop(KernelTimer* timer, uint32_t timeout) {
    return issue(Command{CommandKind::Stop, timer_from(timer), 0, 0, nullptr, nullptr}, timeout);
}

bool kernel_timer_change_period(KernelTimer* timer, uint32_t period, uint32_t timeout) {
    KERNEL_ASSERT(period != 0);
    return issue(Command{CommandKind::ChangePeriod, timer_from(timer), period, 0, nullptr, nullptr},
                 timeout);
}

bool kernel_timer_delete(KernelTimer* timer, uint32_t timeout) {
    // The queued command points at the timer, so its storage must stay valid until the timer task
    // has run the deletion.
    return issue(Command{CommandKind::Delete, timer_from(timer), 0, 0, nullptr, nullptr}, timeout);
}

bool kernel_timer_is_active(const KernelTimer* timer) {
    // Follows commands as they are run, so it may still read false right after a successful start.
    return timer_from(timer)->active.load();
}

uint32_t kernel_timer_get_period(const KernelTimer* timer) {
    return timer_from(timer)->period.load();
}

bool kernel_timer_pend_function_call(KernelPendedFunction function, void* parameter1,
                                     uint32_t parameter2, uint32_t timeout) {
    KERNEL_ASSERT(function != nullptr);
    // No timer is involved; parameter2 travels in the value field.
    return issue(Command{CommandKind::Pend, nullptr, parameter2, 0, function, parameter1}, timeout);
}

} // extern "C"
