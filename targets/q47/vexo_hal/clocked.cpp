#include "internal/clocked.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace vexo_hal::clocked {

namespace {

struct Engine {
    std::mutex mutex;
    std::condition_variable wake;
    bool poked = false;
    std::vector<Source> sources;
    bool started = false;
};

// Never destroyed: the thread outlives every static destructor of the process.
Engine& engine() {
    static Engine* e = new Engine;
    return *e;
}

// Hands out every event that is due, earliest first.
Ns fire_due(Engine& e) {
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
            return best;
        }
        due->fire(best, due->context);
    }
}

void run() {
    Engine& e = engine();
    std::unique_lock lock(e.mutex);
    for (;;) {
        e.poked = false;
        fire_due(e);
        const std::vector<Source> sources = e.sources;
        lock.unlock();
        for (const Source& source : sources) {
            if (source.after != nullptr) {
                source.after(source.context);
            }
        }
        lock.lock();
        if (e.poked) {
            continue;
        }
        const Ns next = fire_due(e);
        const auto deadline = next == kNever ? std::chrono::steady_clock::now() + std::chrono::seconds(1)
                                             : std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next));
        e.wake.wait_until(lock, deadline, [&e] { return e.poked; });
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
    e.poked = true;
    e.wake.notify_one();
}

} // namespace vexo_hal::clocked
