#include "internal/clocked.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <pthread.h>
#include <thread>
#include <vector>

namespace vexo_hal::clocked {

namespace {

struct Engine {
    std::mutex mutex;
    std::condition_variable wake;
    bool poked = false;
    // The time the engine sleeps until, 0 while it is awake (an awake engine looks at every
    // source again before it sleeps, so a register change needs no wake-up then).
    Ns sleeping_until = 0;
    std::vector<Source> sources;
    bool started = false;
};

// Never destroyed: the thread outlives every static destructor of the process.
Engine& engine() {
    static Engine* e = new Engine;
    return *e;
}

Ns earliest(const Engine& e) {
    Ns best = kNever;
    for (const Source& source : e.sources) {
        best = std::min(best, source.next(source.context));
    }
    return best;
}

// Hands out every event that is due, earliest first.
void fire_due(Engine& e) {
    for (;;) {
        const Ns t = now();
        Ns best = kNever;
        const Source* due = nullptr;
        for (const Source& source : e.sources) {
            const Ns next = source.next(source.context);
            if (next < best) {
                best = next;
                due = &source;
            }
        }
        if (due == nullptr || best > t) {
            return;
        }
        due->fire(best, due->context);
    }
}

void run() {
    pthread_setname_np(pthread_self(), "clocked");
    Engine& e = engine();
    std::unique_lock lock(e.mutex);
    for (;;) {
        fire_due(e);
        const std::vector<Source> sources = e.sources;
        lock.unlock();
        for (const Source& source : sources) {
            if (source.after != nullptr) {
                source.after(source.context);
            }
        }
        lock.lock();
        const Ns next = earliest(e);
        if (next <= now()) {
            continue;
        }
        e.poked = false;
        e.sleeping_until = next;
        // With nothing scheduled only a poke can bring an event (every register change pokes, and
        // any event at all comes before "never"), so the engine sleeps without a time limit.
        if (next == kNever) {
            e.wake.wait(lock, [&e] { return e.poked; });
        } else {
            e.wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)),
                              [&e] { return e.poked; });
        }
        e.sleeping_until = 0;
    }
}

} // namespace

Ns now() {
    return static_cast<Ns>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void add(const Source& source) {
    Engine& e = engine();
    std::lock_guard guard(e.mutex);
    e.sources.push_back(source);
    if (!e.started) {
        e.started = true;
        std::thread(run).detach();
    }
    e.poked = true;
    e.wake.notify_one();
}

std::mutex& lock() {
    return engine().mutex;
}

void poke() {
    Engine& e = engine();
    // Most register changes move no event before the one the engine sleeps for; waking it for
    // them would cost a thread switch each, thousands a second while the display runs.
    if (e.poked || e.sleeping_until == 0 || earliest(e) >= e.sleeping_until) {
        return;
    }
    e.poked = true;
    e.wake.notify_one();
}

} // namespace vexo_hal::clocked
