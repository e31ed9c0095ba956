// The stack's worker "LwipWorker": its io_context, the mailbox, the core lock, the timeouts and
// the frame pool. The only file of the port that includes Asio.

#include "lwip_port.h"

#include "lwip_port_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <network_asio.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;

namespace {

// Frames and callbacks share these slots, so a burst of frames can also make tcpip_try_callback
// fail.
constexpr size_t kMailboxSize = 64;
constexpr size_t kTimeoutsMax = 23;
constexpr size_t kWorkerStack = 8192;
constexpr uint32_t kDropLogIntervalMs = 1000;

// --- The frame pool --------------------------------------------------------------------------

struct PoolBuffer {
    pbuf header;
    alignas(8) uint8_t bytes[PBUF_POOL_BUFSIZE];
};

// The free list is a stack: the first free_count entries are valid and the buffer freed last is
// handed out first. used plus free_count equals PBUF_POOL_SIZE whenever the mutex is not held. The
// pool has its own mutex, so buffers can be taken and returned without the core lock.
struct Pool {
    std::mutex mutex;
    std::array<PoolBuffer, PBUF_POOL_SIZE> buffers{};
    std::array<PoolBuffer*, PBUF_POOL_SIZE> free{};
    size_t free_count = 0;
    uint32_t used = 0;
    uint32_t watermark = 0;
    // Counts both an empty pool and a request longer than a buffer.
    uint32_t errors = 0;

    Pool() {
        for(auto& buffer : buffers) {
            free[free_count++] = &buffer;
        }
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

// --- Counters ----------------------------------------------------------------------------------

struct Counters {
    // Atomics let lwip_port_get_stats read these without the mailbox mutex or the core lock.
    std::atomic<uint32_t> mailbox_posted{0};
    std::atomic<uint32_t> mailbox_dropped{0};
    std::atomic<uint32_t> mailbox_watermark{0};
    // Frames among the mailbox's messages: queued now, the most ever queued, refused when full.
    std::atomic<uint32_t> input_queued{0};
    std::atomic<uint32_t> input_watermark{0};
    std::atomic<uint32_t> input_dropped{0};
    std::atomic<uint32_t> frames_in{0};
    std::atomic<uint32_t> frames_to_kernel{0};
    std::atomic<uint32_t> frames_from_kernel{0};
    // Indexed by LwipPortDrop. The entries for mailbox and pool stay 0, as those drops are counted
    // elsewhere, but their slots in the two arrays below are used.
    std::atomic<uint32_t> dropped[5]{};
    std::atomic<uint32_t> last_log[5]{};
    // Needed because a last_log of 0 is also a valid tick and cannot mean "never logged".
    std::atomic<bool> logged_once[5]{};
};

Counters& counters() {
    static Counters instance;
    return instance;
}

// --- The worker --------------------------------------------------------------------------------

struct Message {
    // A Frame uses frame and interface, a Callback uses function and context; the other pair is
    // null.
    enum class Kind : uint8_t { Frame, Callback } kind;
    pbuf* frame;
    netif* interface;
    tcpip_callback_fn function;
    void* context;
};

struct Timeout {
    std::chrono::steady_clock::time_point due;
    sys_timeout_handler handler;
    void* context;
    // Rises with each sys_timeout, so timeouts due at the same instant run in the order they were
    // set.
    uint64_t order;
};

} // namespace

// A descriptor the worker reads. Shared with the wait in flight, so that a wait that completed
// just before its watch was freed finds `stopped` instead of freed memory.
struct LwipPortWatch {
    // Null until the lambda posted by add_watch has run on the worker. From then on it owns fd.
    std::unique_ptr<asio::posix::stream_descriptor> descriptor;
    // One of the two callbacks is set: this one by watch_fd, the other by lwip_port_watch_alloc.
    void (*on_readable)(void*) = nullptr;
    lwip_port_readable_fn on_readable_fd = nullptr;
    void* context = nullptr;
    int fd = -1;
    bool stopped = false; // core lock
};

namespace {

using Watch = LwipPortWatch;

// One thread runs io, and everything reaches it as a posted handler: the mailbox drain, timer
// waits and descriptor waits. Mailbox fields are guarded by mailbox_mutex, timeouts and watches by
// the core lock. The asio timer and descriptors are touched on the worker thread alone, which is
// why other threads post instead of calling them.
struct Worker {
    asio::io_context io;
    // Keeps io.run() from returning while no handler or wait is pending.
    asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
    VexoMutex* core = nullptr;
    VexoThread* thread = nullptr;
    std::atomic<VexoThreadId> thread_id{nullptr};
    std::atomic<bool> running{false};
    tcpip_init_done_fn done = nullptr;
    void* done_context = nullptr;

    std::mutex mailbox_mutex;
    std::condition_variable mailbox_room;
    std::array<Message, kMailboxSize> mailbox{};
    // A ring: head is the oldest message and the next one goes to (head + count) % 64. With head
    // 62 and count 3 that is slot 1.
    size_t head = 0;
    size_t count = 0;
    // True from the moment a drain is posted until it finds the mailbox empty, so at most one
    // drain is pending or running.
    bool drain_posted = false;

    // Under the core lock.
    std::vector<Timeout> timeouts;
    // A copy of timeouts.size() that statistics can read without the core lock.
    std::atomic<uint32_t> timeouts_used{0};
    uint64_t timeout_order = 0;
    std::unique_ptr<asio::steady_timer> timer;
    std::vector<std::shared_ptr<Watch>> watches;
};

Worker* g_worker = nullptr;

Worker& worker() {
    vexo_check(g_worker != nullptr);
    return *g_worker;
}

class CoreHeld {
public:
    CoreHeld() { lock_tcpip_core(); }
    ~CoreHeld() { unlock_tcpip_core(); }
    CoreHeld(const CoreHeld&) = delete;
    CoreHeld& operator=(const CoreHeld&) = delete;
};

// Takes one message at a time under the mailbox mutex and handles it under the core lock, never
// holding both. A handler can therefore post further messages, and other threads get a chance at
// the core between two messages.
void drain_mailbox(Worker& w) {
    for(;;) {
        Message message{};
        {
            std::lock_guard lock(w.mailbox_mutex);
            if(w.count == 0) {
                // Cleared in the same locked section that saw the mailbox empty. A message posted
                // later then finds false and posts a new drain; clearing it after the unlock could
                // leave that message stranded.
                w.drain_posted = false;
                return;
            }
            message = w.mailbox[w.head];
            w.head = (w.head + 1) % kMailboxSize;
            --w.count;
            if(message.kind == Message::Kind::Frame) counters().input_queued.fetch_sub(1, std::memory_order_relaxed);
        }
        w.mailbox_room.notify_one();
        CoreHeld held;
        if(message.kind == Message::Kind::Frame) {
            counters().frames_in.fetch_add(1, std::memory_order_relaxed);
            lwip_port::ethernet_input(message.frame, message.interface);
        } else {
            message.function(message.context);
        }
    }
}

// Puts `message` into the mailbox; with `wait`, waits for room. False when it is full.
bool post_message(const Message& message, bool wait) {
    Worker& w = worker();
    bool wake = false;
    {
        std::unique_lock lock(w.mailbox_mutex);
        if(wait) {
            // The waiting path counts no drop, as its message does get in.
            w.mailbox_room.wait(lock, [&] { return w.count < kMailboxSize; });
        } else if(w.count == kMailboxSize) {
            counters().mailbox_dropped.fetch_add(1, std::memory_order_relaxed);
            if(message.kind == Message::Kind::Frame) counters().input_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        w.mailbox[(w.head + w.count) % kMailboxSize] = message;
        ++w.count;
        if(message.kind == Message::Kind::Frame) {
            const uint32_t frames = counters().input_queued.fetch_add(1, std::memory_order_relaxed) + 1;
            // Load and store need no compare-exchange, because the watermarks are written under
            // the mailbox mutex.
            if(frames > counters().input_watermark.load(std::memory_order_relaxed)) {
                counters().input_watermark.store(frames, std::memory_order_relaxed);
            }
        }
        const auto depth = static_cast<uint32_t>(w.count);
        if(depth > counters().mailbox_watermark.load(std::memory_order_relaxed)) {
            counters().mailbox_watermark.store(depth, std::memory_order_relaxed);
        }
        if(!w.drain_posted) {
            w.drain_posted = true;
            wake = true;
        }
    }
    counters().mailbox_posted.fetch_add(1, std::memory_order_relaxed);
    if(wake) {
        // Posted after the mutex is released. Messages that arrive before the drain runs are
        // picked up by the same drain.
        asio::post(w.io, [&w] { drain_mailbox(w); });
    }
    return true;
}

// --- Timeouts (core lock) ------------------------------------------------------------------------

void arm_timer(Worker& w);

// Runs what is due, earliest first. The list is searched afresh each round and the clock read
// again, since a handler may add or remove timeouts and take time itself.
void run_due_timeouts(Worker& w) {
    CoreHeld held;
    for(;;) {
        const auto now = std::chrono::steady_clock::now();
        auto due = std::min_element(w.timeouts.begin(), w.timeouts.end(), [](const Timeout& a, const Timeout& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if(due == w.timeouts.end() || due->due > now) {
            break;
        }
        // Copied and erased before the call, so a handler can set itself again and the list may
        // move without touching a dangling iterator.
        const Timeout timeout = *due;
        w.timeouts.erase(due);
        w.timeouts_used = static_cast<uint32_t>(w.timeouts.size());
        timeout.handler(timeout.context);
    }
    arm_timer(w);
}

// Sets the worker's one timer to the earliest timeout. Core lock, on the worker.
void arm_timer(Worker& w) {
    if(w.timeouts.empty()) {
        w.timer->cancel();
        return;
    }
    const auto earliest = std::min_element(w.timeouts.begin(), w.timeouts.end(),
                                           [](const Timeout& a, const Timeout& b) { return a.due < b.due; });
    // A new expiry cancels the wait in flight, whose handler then gets an error and does nothing.
    // If that handler was already queued with success, run_due_timeouts simply finds what is due,
    // if anything, and arms the timer again.
    w.timer->expires_at(earliest->due);
    w.timer->async_wait([&w](const boost::system::error_code& error) {
        if(!error) {
            run_due_timeouts(w);
        }
    });
}

// For callers on other threads: the asio timer is not thread-safe, so arming it is left to the
// worker.
void rearm_on_worker(Worker& w) {
    asio::post(w.io, [&w] {
        CoreHeld held;
        arm_timer(w);
    });
}

// --- The thread --------------------------------------------------------------------------------

int32_t worker_body(void* context) {
    auto& w = *static_cast<Worker*>(context);
    w.thread_id = vexo_thread_get_current_id();
    // Created before io.run(), so a rearm posted earlier by another thread finds the timer in
    // place.
    w.timer = std::make_unique<asio::steady_timer>(w.io);
    // From here on sys_check_core_locking insists on the core lock. The done callback runs later,
    // from io, and without that lock, so it must take it for calls that need it.
    w.running = true;
    if(w.done != nullptr) {
        asio::post(w.io, [&w] { w.done(w.done_context); });
    }
    for(;;) {
        w.io.run();
        w.io.restart();
    }
    return 0;
}

// Waits for one readiness event, runs the callback and waits again, so a watch has at most one
// wait in flight. Data the callback leaves unread makes the next wait complete at once.
void watch_again(const std::shared_ptr<Watch>& watch) {
    watch->descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                                  [watch](const boost::system::error_code& error) {
                                      // Closing the descriptor ends the wait with an error, and
                                      // the chain stops here.
                                      if(error) {
                                          return;
                                      }
                                      {
                                          CoreHeld held;
                                          if(watch->stopped) {
                                              return;
                                          }
                                          if(watch->on_readable_fd != nullptr) {
                                              watch->on_readable_fd(watch->fd, watch->context);
                                          } else {
                                              watch->on_readable(watch->context);
                                          }
                                          // The callback may have freed its own watch, in which
                                          // case no new wait may start. A free from another thread
                                          // after this check posts its close behind this handler,
                                          // and that close cancels the new wait.
                                          if(watch->stopped) {
                                              return;
                                          }
                                      }
                                      watch_again(watch);
                                  });
}

Watch* add_watch(std::shared_ptr<Watch> watch) {
    sys_check_core_locking();
    Worker& w = worker();
    Watch* raw = watch.get();
    w.watches.push_back(watch);
    // The descriptor is created on the worker. The captured pointer keeps the watch alive even if
    // it is freed before this runs, and stopped then prevents the setup.
    asio::post(w.io, [&w, watch] {
        CoreHeld held;
        if(watch->stopped) {
            return;
        }
        watch->descriptor = std::make_unique<asio::posix::stream_descriptor>(w.io, watch->fd);
        watch_again(watch);
    });
    return raw;
}

} // namespace

namespace lwip_port {

// Returns no handle, so a watch made this way cannot be passed to lwip_port_watch_free. The caller
// must hold the core lock, which add_watch checks.
void watch_fd(int fd, void (*on_readable)(void* context), void* context) {
    auto watch = std::make_shared<Watch>();
    watch->on_readable = on_readable;
    watch->context = context;
    watch->fd = fd;
    add_watch(std::move(watch));
}

bool on_worker() {
    return g_worker != nullptr && g_worker->thread_id.load() == vexo_thread_get_current_id();
}

// Counts each drop but writes at most about one line per second for each kind, with the totals
// showing what was left out.
void log_drop(LwipPortDrop kind, const char* what) {
    if(lwip_port_count_drop(kind)) {
        const LwipPortStats s = lwip_port_get_stats();
        VEXO_LOG_W(kTag, "%s (dropped: size %lu, no device %lu, device %lu, mailbox %lu, pool %lu)", what,
                   static_cast<unsigned long>(s.dropped_size), static_cast<unsigned long>(s.dropped_no_device),
                   static_cast<unsigned long>(s.dropped_device), static_cast<unsigned long>(s.mailbox_dropped),
                   static_cast<unsigned long>(s.pool_errors));
    }
}

} // namespace lwip_port

namespace {
void count_to_kernel(bool ok) {
    if(ok) {
        counters().frames_to_kernel.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

extern "C" {

// Layer and type are ignored: each buffer comes from the one pool, as a single unchained pbuf with
// len and tot_len equal to length. The bytes are not cleared. Null means too long or none free.
struct pbuf* pbuf_alloc(pbuf_layer, uint16_t length, pbuf_type) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if(length > PBUF_POOL_BUFSIZE || p.free_count == 0) {
        ++p.errors;
        return nullptr;
    }
    PoolBuffer* buffer = p.free[--p.free_count];
    ++p.used;
    p.watermark = std::max(p.watermark, p.used);
    buffer->header = pbuf{nullptr, buffer->bytes, length, length};
    return &buffer->header;
}

// There is no reference count, so each allocated buffer is freed once, by whoever holds it last.
// Null is accepted.
void pbuf_free(struct pbuf* buffer) {
    if(buffer == nullptr) {
        return;
    }
    Pool& p = pool();
    auto* owner = reinterpret_cast<PoolBuffer*>(reinterpret_cast<uint8_t*>(buffer) - offsetof(PoolBuffer, header));
    // Catches a pbuf that did not come from the pool before its address enters the free list.
    vexo_check(owner >= p.buffers.data() && owner < p.buffers.data() + p.buffers.size());
    std::lock_guard lock(p.mutex);
    vexo_check(p.free_count < PBUF_POOL_SIZE);
    p.free[p.free_count++] = owner;
    --p.used;
}

// Copies to the start of the payload and leaves len as it was: 60 bytes put into a 100-byte pbuf
// still leave len at 100.
err_t pbuf_take(struct pbuf* buffer, const void* data, uint16_t length) {
    if(buffer == nullptr || length > buffer->len) {
        return ERR_ARG;
    }
    std::memcpy(buffer->payload, data, length);
    return ERR_OK;
}

// May be called once. It returns without waiting for the worker; the done callback or
// tcpip_is_running tells when that is up.
void tcpip_init(tcpip_init_done_fn done, void* context) {
    vexo_check(g_worker == nullptr);
    auto* w = new Worker();
    w->core = vexo_mutex_alloc(VexoMutexTypeNormal);
    if(w->core == nullptr) {
        vexo_crash("failed to create lock_tcpip_core");
    }
    w->done = done;
    w->done_context = context;
    // Set before the thread starts, because code on the worker reaches this object through
    // worker().
    g_worker = w;
    w->thread = vexo_thread_alloc_ex("LwipWorker", kWorkerStack, worker_body, w);
    vexo_thread_start(w->thread);
}

// The watch takes over fd and closes it when it is freed, so the caller must not close it. Needs
// the core lock.
LwipPortWatch* lwip_port_watch_alloc(int fd, lwip_port_readable_fn on_readable, void* context) {
    vexo_check(fd >= 0 && on_readable != nullptr);
    auto watch = std::make_shared<Watch>();
    watch->on_readable_fd = on_readable;
    watch->context = context;
    watch->fd = fd;
    return add_watch(std::move(watch));
}

// Once this returns the callback is not entered again: stopped is set under the core lock, and the
// wait handler checks it under the same lock. The callback may free its own watch. An unknown
// handle fails the check below.
void lwip_port_watch_free(LwipPortWatch* watch) {
    if(watch == nullptr) {
        return;
    }
    sys_check_core_locking();
    Worker& w = worker();
    auto found = std::find_if(w.watches.begin(), w.watches.end(),
                              [watch](const std::shared_ptr<Watch>& each) { return each.get() == watch; });
    vexo_check(found != w.watches.end());
    // Takes a reference before the erase, so the watch lives until the posted close has run.
    std::shared_ptr<Watch> owned = std::move(*found);
    w.watches.erase(found);
    owned->stopped = true;
    // The descriptor belongs to the worker's reactor: it is closed there, which also cancels the
    // wait in flight.
    asio::post(w.io, [owned] {
        // No descriptor exists if the watch was freed before its setup ran; the bare fd is closed
        // instead.
        if(owned->descriptor != nullptr) {
            boost::system::error_code ignored;
            owned->descriptor->close(ignored);
        } else {
            ::close(owned->fd);
        }
    });
}

bool tcpip_is_running(void) {
    return g_worker != nullptr && g_worker->running.load();
}

// Does not wait: with a full mailbox it returns ERR_MEM and the frame stays with the caller, who
// must free it.
err_t tcpip_input(struct pbuf* p, struct netif* netif) {
    vexo_check(p != nullptr && netif != nullptr);
    return post_message({Message::Kind::Frame, p, netif, nullptr, nullptr}, false) ? ERR_OK : ERR_MEM;
}

err_t tcpip_callback(tcpip_callback_fn function, void* context) {
    // The worker is the thread that empties the mailbox, so waiting for room there would never
    // end. For the same reason the caller must not hold the core lock, which the drain needs.
    // ERR_OK means queued, not yet run.
    vexo_check(function != nullptr && !lwip_port::on_worker());
    post_message({Message::Kind::Callback, nullptr, nullptr, function, context}, true);
    return ERR_OK;
}

// Never waits for room, so it can also be used on the worker.
err_t tcpip_try_callback(tcpip_callback_fn function, void* context) {
    vexo_check(function != nullptr);
    return post_message({Message::Kind::Callback, nullptr, nullptr, function, context}, false) ? ERR_OK : ERR_MEM;
}

void lock_tcpip_core(void) {
    vexo_check(vexo_mutex_acquire(worker().core, VexoWaitForever) == VexoStatusOk);
}

void unlock_tcpip_core(void) {
    vexo_check(vexo_mutex_release(worker().core) == VexoStatusOk);
}

// Until the worker runs, the owner check is skipped, so setup code may call in without the lock.
// The interrupt check applies from the start.
void sys_check_core_locking(void) {
    if(vexo_kernel_is_irq_or_masked()) {
        vexo_crash("Function called from an ISR");
    }
    if(g_worker != nullptr && g_worker->running.load()
       && vexo_mutex_get_owner(g_worker->core) != vexo_thread_get_current_id()) {
        vexo_crash("Function called without core lock");
    }
}

uint32_t sys_now(void) {
    return vexo_get_tick();
}

void sys_timeout(uint32_t ms, sys_timeout_handler handler, void* context) {
    sys_check_core_locking();
    Worker& w = worker();
    vexo_check(handler != nullptr);
    // The 23rd pending timeout still fits; the 24th crashes.
    if(w.timeouts.size() >= kTimeoutsMax) {
        vexo_crash("sys_timeout: SYS_TIMEOUT pool empty");
    }
    w.timeouts.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), handler, context, w.timeout_order++});
    w.timeouts_used = static_cast<uint32_t>(w.timeouts.size());
    // The new timeout may be the earliest, so the timer is set again, directly on the worker or
    // through a posted handler.
    if(lwip_port::on_worker()) {
        arm_timer(w);
    } else {
        rearm_on_worker(w);
    }
}

// Removes each entry with this handler and context; no match is fine. The timer keeps its expiry:
// if it fires early, run_due_timeouts finds nothing due and sets it to the next one.
void sys_untimeout(sys_timeout_handler handler, void* context) {
    sys_check_core_locking();
    Worker& w = worker();
    std::erase_if(w.timeouts, [&](const Timeout& t) { return t.handler == handler && t.context == context; });
    w.timeouts_used = static_cast<uint32_t>(w.timeouts.size());
}

LwipPortStats lwip_port_get_stats(void) {
    LwipPortStats stats{};
    {
        Pool& p = pool();
        // The pool figures fit together, as they are read under one lock. The counters after them
        // are loaded one by one and may be slightly apart.
        std::lock_guard lock(p.mutex);
        stats.pool_used = p.used;
        stats.pool_total = PBUF_POOL_SIZE;
        stats.pool_watermark = p.watermark;
        stats.pool_errors = p.errors;
    }
    Counters& c = counters();
    stats.mailbox_posted = c.mailbox_posted.load();
    stats.mailbox_dropped = c.mailbox_dropped.load();
    stats.mailbox_watermark = c.mailbox_watermark.load();
    stats.input_queued = c.input_queued.load();
    stats.input_watermark = c.input_watermark.load();
    stats.input_dropped = c.input_dropped.load();
    stats.frames_in = c.frames_in.load();
    stats.frames_to_kernel = c.frames_to_kernel.load();
    stats.frames_from_kernel = c.frames_from_kernel.load();
    stats.dropped_size = c.dropped[LwipPortDropSize].load();
    stats.dropped_no_device = c.dropped[LwipPortDropNoDevice].load();
    stats.dropped_device = c.dropped[LwipPortDropDevice].load();
    // Before tcpip_init there is no worker, and the count stays 0.
    if(g_worker != nullptr) {
        stats.timeouts_used = g_worker->timeouts_used.load();
    }
    return stats;
}

// Counts the drop and returns whether the caller may log it now.
bool lwip_port_count_drop(LwipPortDrop kind) {
    const auto index = static_cast<size_t>(kind);
    vexo_check(index < 5);
    Counters& c = counters();
    // The mailbox and the pool keep counters of their own.
    if(kind != LwipPortDropMailbox && kind != LwipPortDropPool) {
        c.dropped[index].fetch_add(1, std::memory_order_relaxed);
    }
    const uint32_t now = vexo_get_tick();
    uint32_t last = c.last_log[index].load(std::memory_order_relaxed);
    const bool first = !c.logged_once[index].load(std::memory_order_relaxed);
    // The unsigned difference survives a wrap of the tick: last 0xFFFFFF00 and now 0x100 give 512,
    // still within the interval.
    if(!first && now - last < kDropLogIntervalMs) {
        return false;
    }
    // Of several threads that read the same last value, the one whose exchange succeeds gets to
    // log.
    if(!c.last_log[index].compare_exchange_strong(last, now)) {
        return false;
    }
    c.logged_once[index] = true;
    return true;
}

} // extern "C"

// The kernel device's reads and writes count here, next to the other counters.
namespace lwip_port {
void count_frame_to_kernel() {
    count_to_kernel(true);
}
void count_frame_from_kernel() {
    counters().frames_from_kernel.fetch_add(1, std::memory_order_relaxed);
}
} // namespace lwip_port
