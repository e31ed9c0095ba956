#pragma once

// The time of the host's clocked peripherals (the front display's timers and the DMA transfers
// they and the octal-SPI pace). Their events are far too fast to be real interrupts on the host,
// so each model computes when its next event falls due from its registers, and one thread hands
// the models their events in the order of their times, as the device's clock would.
//
// Every model keeps its registers under the engine's lock. The lock may be taken from threads
// and interrupt handlers, so the engine never takes a critical section (the interrupt lock)
// while it holds its own: what needs one runs in a source's `after`, without the lock.

#include <cstdint>
#include <mutex>

namespace vexo_hal::clocked {

using Ns = uint64_t;
constexpr Ns kNever = UINT64_MAX;
constexpr Ns kMillisecond = 1000000;

// The monotonic clock in nanoseconds.
Ns now();

struct Source {
    // The time of the source's next event, kNever for none. Engine lock held.
    Ns (*next)(void* context);
    // Handles the event due at `at` (not after now), so that `next` moves past it. Engine lock held.
    void (*fire)(Ns at, void* context);
    // After each pass of the engine, without its lock; may be null.
    void (*after)(void* context);
    void* context;
};

// Registers a source (once per model); starts the engine thread with the first one.
void add(const Source& source);
// The engine's lock, for register access.
std::mutex& lock();
// A register changed: when that brings a source's next event before the time the engine sleeps
// until, the engine wakes and looks at every source again. Engine lock held.
void poke();

} // namespace vexo_hal::clocked
