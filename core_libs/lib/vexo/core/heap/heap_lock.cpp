/*
 * Slow path of the heap's lock: a thread that failed the inline compare-and-swap spins for a
 * bounded time, then sleeps in the kernel on the lock word until an unlock wakes it. In statistics
 * builds the file also keeps the books that each unlock adds to, in one process-wide record with
 * its own mutex. The first booking starts a detached thread that rewrites the report every second,
 * provided the environment names a file.
 */
#include "heap_lock.h"

#ifdef VEXO_HEAP_LOCK_STATS
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#endif

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexo::heap {

namespace {

constexpr int kSpins = 100;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

// `seen` is the nonzero value the failed compare-and-swap found. A spinner that reads 0 takes the
// lock with 1, even ahead of sleepers; a woken sleeper that loses this race puts the word back to
// 2, so the next unlock wakes again.
void HeapLock::lock_contended(uint32_t seen) {
    for(int spin = 0; spin < kSpins && seen != 0; spin++) {
        cpu_relax();
        seen = state_.load(std::memory_order_relaxed);
        if(seen == 0 && state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
            return;
        }
    }
    // From here on the word says that someone may sleep, so whoever unlocks wakes one sleeper.
    while(state_.exchange(2, std::memory_order_acquire) != 0) {
        // The kernel sleeps only if the word still holds 2, so an unlock between the exchange and
        // this call is not missed. Any return, early or not, leads back to the exchange, which
        // alone decides ownership. The winner leaves 2 behind because others may still sleep, at
        // the price of a possibly needless wake.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

void HeapLock::wake_one() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#ifdef VEXO_HEAP_LOCK_STATS

namespace {

// Waits by the waiting thread's name: which of them pays, and the longest single wait, which is
// what a request on that thread could have lost at most.
struct ThreadWaits {
    char name[16];
    uint64_t acquisitions;
    uint64_t contended;
    uint64_t waited_ns;
    uint64_t longest_ns;
};

// Upper bounds of the wait histogram's buckets, in ns; the last bucket is everything above.
constexpr std::array<uint64_t, 5> kBuckets = {1000, 10000, 100000, 1000000, 10000000};

struct Stats {
    std::mutex mutex;
    // A row with zero acquisitions is unused; rows fill from the front and are never given back.
    std::array<ThreadWaits, 48> threads{};
    std::array<uint64_t, kBuckets.size() + 1> histogram{};
    uint64_t held_count = 0;
    uint64_t held_ns = 0;
    uint64_t longest_held_ns = 0;
    char longest_holder[16] = {};
    bool reporter = false;
};

Stats& stats() {
    // Never destroyed: the heap is used until the process's last moment.
    static Stats* s = new(std::malloc(sizeof(Stats))) Stats;
    return *s;
}

void write_report(const char* path) {
    Stats& s = stats();
    FILE* file = std::fopen(path, "w");
    if(file == nullptr) return;
    // Holding the mutex throughout keeps the figures of one report consistent with each other,
    // while bookings wait.
    std::lock_guard guard(s.mutex);
    std::fprintf(file, "held %llu times, %llu ns in all, longest %llu ns (by %s)\n",
                 static_cast<unsigned long long>(s.held_count), static_cast<unsigned long long>(s.held_ns),
                 static_cast<unsigned long long>(s.longest_held_ns), s.longest_holder);
    std::fprintf(file, "waits (ns): <=1000 %llu, <=10000 %llu, <=100000 %llu, <=1000000 %llu, <=10000000 %llu, more %llu\n",
                 static_cast<unsigned long long>(s.histogram[0]), static_cast<unsigned long long>(s.histogram[1]),
                 static_cast<unsigned long long>(s.histogram[2]), static_cast<unsigned long long>(s.histogram[3]),
                 static_cast<unsigned long long>(s.histogram[4]), static_cast<unsigned long long>(s.histogram[5]));
    for(const ThreadWaits& t : s.threads) {
        if(t.acquisitions == 0) continue;
        std::fprintf(file, "%-16s acquisitions %10llu contended %8llu waited %12llu ns longest %10llu ns\n", t.name,
                     static_cast<unsigned long long>(t.acquisitions), static_cast<unsigned long long>(t.contended),
                     static_cast<unsigned long long>(t.waited_ns), static_cast<unsigned long long>(t.longest_ns));
    }
    std::fclose(file);
}

void start_reporter(Stats& s) {
    // Set even when no path is given, so the environment is consulted once only. The caller holds
    // the mutex.
    s.reporter = true;
    const char* path = std::getenv("KORVANE_HEAP_LOCK_STATS");
    if(path == nullptr) return;
    std::thread([path] {
        for(;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            write_report(path);
        }
    }).detach();
}

} // namespace

uint64_t HeapLock::stats_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void HeapLock::stats_book(uint64_t waited_ns, uint64_t held_ns) {
    Stats& s = stats();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard guard(s.mutex);
    if(!s.reporter) {
        start_reporter(s);
    }
    s.held_count++;
    s.held_ns += held_ns;
    if(held_ns > s.longest_held_ns) {
        s.longest_held_ns = held_ns;
        std::memcpy(s.longest_holder, name, sizeof name);
    }
    // Bounds are inclusive: a wait of 1000 ns lands in bucket 0, 1001 in bucket 1, and anything
    // above 10000000 in bucket 5.
    size_t bucket = 0;
    while(bucket < kBuckets.size() && waited_ns > kBuckets[bucket]) bucket++;
    s.histogram[bucket]++;
    for(ThreadWaits& t : s.threads) {
        // Threads with the same name share a row. Once all 48 rows are taken, a new name still
        // counts in the histogram and the held totals, but gets no row.
        if(t.acquisitions != 0 && std::strcmp(t.name, name) != 0) continue;
        if(t.acquisitions == 0) std::memcpy(t.name, name, sizeof name);
        t.acquisitions++;
        t.contended += waited_ns > 0;
        t.waited_ns += waited_ns;
        t.longest_ns = std::max(t.longest_ns, waited_ns);
        return;
    }
}

#endif

} // namespace vexo::heap
