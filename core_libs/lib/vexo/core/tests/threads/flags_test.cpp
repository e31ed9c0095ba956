// Event flags and thread flags: results and error values, from threads and interrupts.

#include "runtime_fixture.h"

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using runtime_test::run_in_isr;
using runtime_test::run_in_thread;
using runtime_test::wait_until;

// Both waits that are meant to run out use this number twice, as the timeout and as the least time
// taking_at_least accepts, so the two can't drift apart.
constexpr uint32_t kWait = 10;
// The value is 0x800000, the top bit of the mask 0x00FFFFFF with which kernel_test.cpp fills an
// event flag.
constexpr uint32_t kBit23 = 1u << 23;

// The closure writes into a local by reference, so this relies on run_in_isr returning only after
// the handler has run.
uint32_t in_isr(const std::function<uint32_t()>& operation) {
    uint32_t result = 0;
    run_in_isr([&] { result = operation(); });
    return result;
}

uint32_t taking_at_least(uint32_t ticks, const std::function<uint32_t()>& operation) {
    const uint32_t start = vexo_get_tick();
    const uint32_t result = operation();
    // Unsigned subtraction keeps this right when the tick counter wraps: from 0xFFFFFFFE to 8 is
    // 10 ticks. There is no upper bound, since a busy host may wake the thread late.
    EXPECT_GE(vexo_get_tick() - start, ticks);
    return result;
}

// An event flag holding `bits` while `operation` runs on it.
uint32_t on_event_flag(uint32_t bits, const std::function<uint32_t(VexoEventFlag*)>& operation) {
    VexoEventFlag* flag = vexo_event_flag_alloc();
    if (bits != 0) vexo_event_flag_set(flag, bits);
    const uint32_t result = operation(flag);
    // Threads and deferred interrupt work must be done with the flag before `operation` returns,
    // which is why the cases below join their threads or poll for the final word first.
    vexo_event_flag_free(flag);
    return result;
}

// Runs `operation` in a fresh thread, whose flag word starts empty.
uint32_t in_fresh_thread(const std::function<uint32_t()>& operation) {
    // Thread return codes are signed. A word with its top bit set goes through as a negative
    // number and the outer cast restores the same 32 bits, so error values survive the trip.
    return static_cast<uint32_t>(run_in_thread([&] { return static_cast<int32_t>(operation()); }));
}

// `run` holds a whole scenario, including its setup and side checks. Flag words and error values
// share one uint32_t, so `expected` can be either.
struct FlagCase {
    const char* name;
    std::function<uint32_t()> run;
    uint32_t expected;
};

// Static initialization only stores the lambdas; the kernel calls happen when a test invokes
// `run`. Each row makes its own flag or uses its own thread where it needs flag state, so rows
// don't depend on their order.
const FlagCase kFlagCases[] = {
    // Event flags.
    {"EventFlagSetBit23", [] { return on_event_flag(0, [](auto f) { return vexo_event_flag_set(f, kBit23); }); }, kBit23},
    {"EventFlagSetReturnsBitsAfter", [] { return on_event_flag(0x1, [](auto f) { return vexo_event_flag_set(f, 0x4); }); }, 0x5},
    {"EventFlagClearReturnsBitsBefore", [] { return on_event_flag(0x7, [](auto f) {
         uint32_t before = vexo_event_flag_clear(f, 0x2);
         EXPECT_EQ(vexo_event_flag_get(f), 0x5u);
         return before; }); }, 0x7},
    {"EventFlagSetFromIsrIsDeferred", [] { return on_event_flag(0x1, [](auto f) {
         // The handler gets back just the bits it asked for, 0x30, and not the merged word 0x31,
         // because the change is applied later.
         uint32_t result = in_isr([&] { return vexo_event_flag_set(f, 0x30); });
         // Polling proves that the deferred set arrives (0x1 | 0x30 = 0x31) and also keeps the
         // flag alive until it has.
         EXPECT_TRUE(wait_until([&] { return vexo_event_flag_get(f) == 0x31u; }));
         return result; }); }, 0x30},
    {"EventFlagClearFromIsrReadsFirst", [] { return on_event_flag(0x31, [](auto f) {
         // The result 0x31 is the word as read at the call; the later clear leaves 0x31 & ~0x10 =
         // 0x21.
         uint32_t result = in_isr([&] { return vexo_event_flag_clear(f, 0x10); });
         EXPECT_TRUE(wait_until([&] { return vexo_event_flag_get(f) == 0x21u; }));
         return result; }); }, 0x31},
    {"EventFlagWaitAnyNotMetWithoutWait", [] { return on_event_flag(0x1, [](auto f) { return vexo_event_flag_wait(f, 0x6, VexoFlagWaitAny, 0); }); }, VexoFlagErrorResource},
    {"EventFlagWaitAllPartlyMetAfterWaiting", [] { return on_event_flag(0x2, [](auto f) {
         // The mask 0x6 needs bits 1 and 2. Only bit 1 is set, so the wait for all runs its full
         // time.
         uint32_t result = taking_at_least(kWait, [&] { return vexo_event_flag_wait(f, 0x6, VexoFlagWaitAll, kWait); });
         EXPECT_EQ(vexo_event_flag_get(f), 0x2u) << "nothing cleared";
         return result; }); }, VexoFlagErrorTimeout},
    {"EventFlagWaitAllClearsWhatItWaitedFor", [] { return on_event_flag(0x7, [](auto f) {
         // A successful wait returns the whole word from before the clear, 0x7 and not the matched
         // 0x6. Clearing 0x6 then leaves 0x1.
         uint32_t result = vexo_event_flag_wait(f, 0x6, VexoFlagWaitAll, 0);
         EXPECT_EQ(vexo_event_flag_get(f), 0x1u);
         return result; }); }, 0x7},
    {"EventFlagWaitNoClearKeepsTheBits", [] { return on_event_flag(0x4, [](auto f) {
         uint32_t result = vexo_event_flag_wait(f, 0x6, VexoFlagWaitAny | VexoFlagNoClear, 0);
         EXPECT_EQ(vexo_event_flag_get(f), 0x4u);
         return result; }); }, 0x4},
    {"EventFlagWaitWokenByAnotherThread", [] { return on_event_flag(0, [](auto f) {
         // The flag travels as the thread's context because the body is a lambda without captures.
         // The delay lets the waiter block first, but the result is the same if the set wins,
         // since the bit stays in the flag.
         VexoThread* setter = vexo_thread_alloc_ex("Setter", 8192, [](void* context) -> int32_t {
             vexo_delay_ms(5);
             vexo_event_flag_set(static_cast<VexoEventFlag*>(context), kBit23);
             return 0; }, f);
         vexo_thread_start(setter);
         uint32_t result = vexo_event_flag_wait(f, kBit23, VexoFlagWaitAny, VexoWaitForever);
         // The setter may still be inside its set call when the wait returns, so it's joined
         // before on_event_flag frees the flag.
         vexo_thread_join(setter);
         vexo_thread_free(setter);
         return result; }); }, kBit23},
    // Thread flags.
    {"ThreadFlagsWaitWithoutWait", [] { return in_fresh_thread([] { return vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 0); }); }, VexoFlagErrorResource},
    {"ThreadFlagsWaitAfterWaiting", [] { return in_fresh_thread([] { return taking_at_least(kWait, [] { return vexo_thread_flags_wait(0x1, VexoFlagWaitAny, kWait); }); }); }, VexoFlagErrorTimeout},
    {"ThreadFlagsWaitInIsr", [] { return in_isr([] { return vexo_thread_flags_wait(0x1, VexoFlagWaitAny, 0); }); }, VexoFlagErrorISR},
    {"ThreadFlagsWaitForBit31", [] { return in_fresh_thread([] { return vexo_thread_flags_wait(1u << 31, VexoFlagWaitAny, 0); }); }, VexoFlagErrorParameter},
    {"ThreadFlagsSetWithoutThread", [] { return vexo_thread_flags_set(nullptr, 0x1); }, VexoFlagErrorParameter},
    {"ThreadFlagsSetBit31", [] { return in_fresh_thread([] { return vexo_thread_flags_set(vexo_thread_get_current_id(), 1u << 31); }); }, VexoFlagErrorParameter},
    {"ThreadFlagsSetReturnsTheWordAfter", [] { return in_fresh_thread([] {
         VexoThreadId self = vexo_thread_get_current_id();
         vexo_thread_flags_set(self, 0x1);
         return vexo_thread_flags_set(self, 0x100); }); }, 0x101},
    {"ThreadFlagsSetFromIsrWakesTheWaiter", [] { return in_fresh_thread([] {
         VexoThreadId self = vexo_thread_get_current_id();
         VexoThread* poster = vexo_thread_alloc_ex("Poster", 8192, [](void* target) -> int32_t {
             vexo_delay_ms(5);
             // The poster's return code carries what the set returned inside the handler, so the
             // waiting thread can check it after the join.
             return static_cast<int32_t>(in_isr([&] { return vexo_thread_flags_set(target, 0x8); })); }, self);
         vexo_thread_start(poster);
         uint32_t result = vexo_thread_flags_wait(0x8, VexoFlagWaitAny, VexoWaitForever);
         vexo_thread_join(poster);
         EXPECT_EQ(vexo_thread_get_return_code(poster), 0x8);
         vexo_thread_free(poster);
         return result; }); }, 0x8},
    {"ThreadFlagsWaitAllClearsOnlyItsBits", [] { return in_fresh_thread([] {
         VexoThreadId self = vexo_thread_get_current_id();
         vexo_thread_flags_set(self, 0x7);
         uint32_t result = vexo_thread_flags_wait(0x3, VexoFlagWaitAll, 0);
         // With no clearing and no timeout, this wait acts as a plain read of the word: 0x7 & ~0x3
         // = 0x4.
         EXPECT_EQ(vexo_thread_flags_wait(0x7, VexoFlagWaitAny | VexoFlagNoClear, 0), 0x4u);
         return result; }); }, 0x7},
    // A partial wake of a wait for all bits that then times out must leave the bits that came.
    {"ThreadFlagsWaitAllKeepsPartialBitsOnTimeout", [] { return in_fresh_thread([] {
         VexoThreadId self = vexo_thread_get_current_id();
         VexoThread* poster = vexo_thread_alloc_ex("Poster", 8192, [](void* target) -> int32_t {
             vexo_delay_ms(3);
             vexo_thread_flags_set(target, 0x1);
             return 0; }, self);
         vexo_thread_start(poster);
         // The bit 0x1 arrives about 3 ms into a 200-tick wait, so it wakes or reaches a waiter
         // that still lacks 0x2.
         EXPECT_EQ(vexo_thread_flags_wait(0x3, VexoFlagWaitAll, 200), VexoFlagErrorTimeout);
         vexo_thread_join(poster);
         vexo_thread_free(poster);
         // Only the missing bit is added. The final wait for 0x3 has no timeout, so it succeeds
         // only if 0x1 outlived the timed-out wait.
         vexo_thread_flags_set(self, 0x2);
         return vexo_thread_flags_wait(0x3, VexoFlagWaitAll, 0); }); }, 0x3},
};

class FlagResult : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagResult, ReturnsTheGivenWordOrError) {
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// The row's name becomes the test's suffix in place of an index. GoogleTest needs these names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FlagResult, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
