#pragma once

// Thin RAII wrappers over the POSIX primitives the kernel is built from. Condition variables use
// the monotonic clock so that absolute deadlines are immune to wall-clock changes and to the
// 32-bit tick wrap.

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace kernel {

class Mutex {
public:
    Mutex() { pthread_mutex_init(&handle_, nullptr); }
    ~Mutex() { pthread_mutex_destroy(&handle_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { pthread_mutex_lock(&handle_); }
    void unlock() { pthread_mutex_unlock(&handle_); }
    pthread_mutex_t* native() { return &handle_; }

private:
    pthread_mutex_t handle_;
};

class LockGuard {
public:
    explicit LockGuard(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LockGuard() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex_;
};

class CondVar {
public:
    CondVar() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&handle_, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~CondVar() { pthread_cond_destroy(&handle_); }
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void signal() { pthread_cond_signal(&handle_); }
    void broadcast() { pthread_cond_broadcast(&handle_); }
    void wait(Mutex& mutex) { pthread_cond_wait(&handle_, mutex.native()); }
    // Waits until `deadline_ns` on CLOCK_MONOTONIC; negative means no deadline.
    void wait_until(Mutex& mutex, int64_t deadline_ns) {
        if (deadline_ns < 0) {
            wait(mutex);
            return;
        }
        timespec when{};
        when.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
        when.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
        pthread_cond_timedwait(&handle_, mutex.native(), &when);
    }

private:
    pthread_cond_t handle_;
};

} // namespace kernel
