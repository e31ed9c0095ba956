#pragma once

// The running system the thread and kernel-object tests need: the kernel started once per
// process, the scrub queue, and a thread standing in for "Init" that retires finished threads.

#include <core/thread.h>

#include <cstdint>
#include <functional>

namespace runtime_test {

// The stand-in for "Init": created before the kernel starts, runs the scrub loop for ever.
VexoThread* init_thread();

// Runs `body` in a new thread named `name` and waits until it has stopped; returns its result.
int32_t run_in_thread(const std::function<int32_t()>& body, const char* name = "Worker");

// Runs `body` in interrupt context and waits until it has returned.
void run_in_isr(const std::function<void()>& body);

// True while the thread waits inside a kernel call.
bool is_blocked(VexoThread* thread);

// Polls `condition` until it holds or `timeout_ms` passed; true when it held.
bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms = 5000);

} // namespace runtime_test
