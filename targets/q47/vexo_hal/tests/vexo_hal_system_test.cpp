// The microcontroller's own bookkeeping: insomnia, bus clocks, DMA channels, the interrupt
// table, the cycle counter, and faults ending in the crash report.

#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_cortex.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_interrupt.h"
#include "vexo_hal_power.h"

#include "../internal/interrupt.h"
#include "hal_test_environment.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Registered during static initialization and owned by googletest from then on.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

// The death tests expect this exit status, which tells a stop by the firmware's own crash path
// from a process killed by a bare signal.
constexpr int kCrashed = VEXO_CRASH_EXIT_STATUS;

// Insomnia is counted, not switched: after two enters one exit leaves a count of one, and sleep
// stays unavailable until the second exit.
TEST(VexoHalPower, SleepIsAvailableOnlyWithoutInsomnia) {
    ASSERT_TRUE(vexo_hal_power_sleep_available());
    vexo_hal_power_insomnia_enter();
    vexo_hal_power_insomnia_enter();
    vexo_hal_power_insomnia_exit();
    EXPECT_FALSE(vexo_hal_power_sleep_available());
    vexo_hal_power_insomnia_exit();
    EXPECT_TRUE(vexo_hal_power_sleep_available());
}

// Each statement runs in a child process, so the count in the test process stays at zero and the
// second case starts from there again. The failure must come within 256 enters.
TEST(VexoHalPowerDeathTest, InsomniaCannotOverflowOrUnderflow) {
    EXPECT_EXIT(vexo_hal_power_insomnia_exit(), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 256; ++i) {
                vexo_hal_power_insomnia_enter();
            }
        },
        ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

// Enabling an AHB peripheral again changes nothing, while an APB one has to be off and in reset.
// The early initialization provides that state, and disabling restores it.
TEST(VexoHalBus, AnAhbPeripheralMayBeEnabledTwiceAnApbOneOnlyFromReset) {
    vexo_hal_bus_init_early();
    vexo_hal_bus_enable(VexoHalBusGPIOA);
    vexo_hal_bus_enable(VexoHalBusGPIOA);
    EXPECT_TRUE(vexo_hal_bus_is_enabled(VexoHalBusGPIOA));

    vexo_hal_bus_enable(VexoHalBusUSART1);
    EXPECT_TRUE(vexo_hal_bus_is_enabled(VexoHalBusUSART1));
    // The failing call happens in a child process, so in this process USART1 simply stays enabled
    // and can be disabled next.
    EXPECT_EXIT(vexo_hal_bus_enable(VexoHalBusUSART1), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    vexo_hal_bus_disable(VexoHalBusUSART1);
    EXPECT_FALSE(vexo_hal_bus_is_enabled(VexoHalBusUSART1));
    vexo_hal_bus_enable(VexoHalBusUSART1) /* off and in reset again: fine */;
    vexo_hal_bus_disable(VexoHalBusUSART1);

    vexo_hal_bus_enable(VexoHalBusAPB1_GRP1);
    vexo_hal_bus_enable(VexoHalBusAPB1_GRP1);
    EXPECT_FALSE(vexo_hal_bus_is_enabled(VexoHalBusAPB1_GRP1)) << "group enumerators carry no clock";
    // The end marker is one past the last valid number, so the range check stops it.
    EXPECT_EXIT(vexo_hal_bus_enable(VexoHalBusMAX), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

TEST(VexoHalBus, AfterDeinitEveryApbClockIsOnAndOutOfReset) {
    vexo_hal_bus_init_early();
    EXPECT_FALSE(vexo_hal_bus_is_enabled(VexoHalBusSAI1));
    vexo_hal_bus_deinit_early();
    EXPECT_TRUE(vexo_hal_bus_is_enabled(VexoHalBusSAI1));
    // Deinitialization leaves the clock on and the reset released, which is exactly the state the
    // enable check refuses.
    EXPECT_EXIT(vexo_hal_bus_enable(VexoHalBusSAI1), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    // Puts the APB peripherals back into reset so that later tests can enable them.
    vexo_hal_bus_init_early();
}

TEST(VexoHalDma, TwelveChannelsFromTheHighestDownThenNone) {
    uint32_t channels[VEXO_HAL_GPDMA_ALLOCATABLE];
    for (uint32_t i = 0; i < VEXO_HAL_GPDMA_ALLOCATABLE; ++i) {
        ASSERT_TRUE(vexo_hal_dma_allocate_gpdma_channel(&channels[i]));
        // The first allocation gives channel 11 and the twelfth gives channel 0.
        EXPECT_EQ(channels[i], 11 - i);
        EXPECT_EQ(vexo_hal_dma_get_gpdma_interrupt_id(channels[i]), VexoHalInterruptIdGPDMA1Channel0 + channels[i]);
    }
    // The odd starting value shows that a failed allocation leaves the output untouched.
    uint32_t thirteenth = 99;
    EXPECT_FALSE(vexo_hal_dma_allocate_gpdma_channel(&thirteenth));
    EXPECT_EQ(thirteenth, 99u);

    // With all twelve taken, freeing channel 5 makes it the only free one, so the next allocation
    // has to return it. Until then, asking for its interrupt is misuse.
    vexo_hal_dma_free_gpdma_channel(5);
    EXPECT_EXIT(vexo_hal_dma_get_gpdma_interrupt_id(5), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    uint32_t again = 0;
    ASSERT_TRUE(vexo_hal_dma_allocate_gpdma_channel(&again));
    EXPECT_EQ(again, 5u);
    // Channel 5 is allocated again by now, so the loop frees twelve taken channels and leaves none
    // behind for later tests.
    for (uint32_t channel = 0; channel < VEXO_HAL_GPDMA_ALLOCATABLE; ++channel) {
        vexo_hal_dma_free_gpdma_channel(channel);
    }
    EXPECT_EXIT(vexo_hal_dma_get_gpdma_interrupt_id(16), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

// Written by the handler and read by the test after draining. The starting values cannot be
// mistaken for a run: -1 is no vector number.
struct IsrRecord {
    std::atomic<int> calls{0};
    std::atomic<int> irq{-1};
    std::atomic<bool> in_isr{false};
};

void record_isr(void* context) {
    auto* record = static_cast<IsrRecord*>(context);
    record->irq = kernel_isr_current_irq();
    record->in_isr = kernel_in_isr();
    record->calls++;
}

// Waits until every handler posted so far has run.
void drain_interrupts() {
    kernel_isr_call(0, [](void*) {}, nullptr);
}

TEST(VexoHalInterrupt, AnInstalledHandlerRunsInInterruptContextUntilRemoved) {
    IsrRecord record;
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUsart1, VexoHalInterruptPriorityHigh, record_isr, &record);
    // A slot that already has a handler refuses another one, even the same function with the same
    // context; it has to be removed first.
    EXPECT_EXIT(
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart1, record_isr, &record),
        ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    vexo_hal::interrupt::raise(VexoHalInterruptIdUsart1);
    drain_interrupts();
    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.in_isr);
    EXPECT_STREQ(vexo_hal_interrupt_get_name(static_cast<uint8_t>(record.irq.load())), "USART1");

    // A null handler removes the entry and disables the line, so the next raise has no effect.
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart1, nullptr, nullptr);
    vexo_hal::interrupt::raise(VexoHalInterruptIdUsart1);
    drain_interrupts();
    EXPECT_EQ(record.calls, 1) << "a removed handler's line is disabled";
    // Once the slot is empty it accepts a handler again; the last call leaves it empty for other
    // tests.
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart1, record_isr, &record);
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart1, nullptr, nullptr);
}

TEST(VexoHalInterruptDeathTest, MisuseOfTheTableStopsTheSystem) {
    EXPECT_EXIT(
        vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdMax, VexoHalInterruptPriorityNormal, record_isr, nullptr),
        ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(
        vexo_hal_interrupt_set_isr_ex(
            VexoHalInterruptIdUsart2, static_cast<VexoHalInterruptPriority>(4), record_isr, nullptr),
        ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(
        {
            // An enabled line whose handler is gone: the device would stop in the slot handler.
            vexo_hal_nvic_enable(vexo_hal::interrupt::irq_of(VexoHalInterruptIdSdMmc1), 10, 0);
            vexo_hal::interrupt::raise(VexoHalInterruptIdSdMmc1);
            drain_interrupts();
        },
        ::testing::ExitedWithCode(kCrashed), "\\[ISR .*vexo_check failed");
}

// The numbers are exception numbers: the first 16 belong to the core, and a peripheral's number is
// its interrupt number plus 16, so USART1 at 77 is interrupt 61. Gaps and numbers past the table
// give null.
TEST(VexoHalInterrupt, NamesFollowTheVectorTable) {
    struct Row {
        unsigned number;
        const char* name;
    } rows[] = {
        {0, nullptr},       {2, "NMI"},       {3, "HardFault"},        {4, "MemMgmt"},
        {5, "BusFault"},    {6, "UsageFault"}, {7, nullptr},           {11, "SVC"},
        {12, "DebugMon"},   {13, nullptr},    {14, "PendSV"},          {15, "SysTick"},
        {16, "WWDG"},       {27, "EXTI0"},    {42, "EXTI15"},          {48, "GPDMA1_Channel3"},
        {77, "USART1"},     {94, "SDMMC1"},   {103, "GPDMA1_Channel15"}, {142, "USART6"},
        {154, "DCACHE2"},   {155, nullptr},   {255, nullptr},
    };
    for (const Row& row : rows) {
        const char* name = vexo_hal_interrupt_get_name(static_cast<uint8_t>(row.number));
        if (row.name == nullptr) {
            EXPECT_EQ(name, nullptr) << row.number;
        } else {
            EXPECT_STREQ(name, row.name) << row.number;
        }
    }
    // Every slot that can hold a handler needs a name, or a crash in it would be reported by
    // number alone.
    for (unsigned slot = 0; slot < VexoHalInterruptIdMax; ++slot) {
        EXPECT_NE(vexo_hal_interrupt_get_name(static_cast<uint8_t>(16 + vexo_hal::interrupt::irq_of(
                                                                             static_cast<VexoHalInterruptId>(slot)))),
                  nullptr)
            << slot;
    }
}

// Once the interrupts are set up, a crash in a handler names its vector; a vector without a name
// keeps its exception number.
TEST(VexoHalInterruptDeathTest, ACrashInAHandlerNamesItsVector) {
    // Captures nothing, so it converts to the plain function pointer the interrupt table takes.
    const auto crash_in_handler = [](void*) { vexo_check(false); };
    EXPECT_EXIT(
        {
            vexo_hal_interrupt_init();
            vexo_hal_interrupt_set_isr(VexoHalInterruptIdUsart1, crash_in_handler, nullptr);
            vexo_hal::interrupt::raise(VexoHalInterruptIdUsart1);
            drain_interrupts();
        },
        ::testing::ExitedWithCode(kCrashed), "\\[CRASH\\]\\[ISR USART1\\] vexo_check failed");
    EXPECT_EXIT(
        {
            vexo_hal_interrupt_init();
            kernel_isr_call(7, crash_in_handler, nullptr);
        },
        ::testing::ExitedWithCode(kCrashed), "\\[CRASH\\]\\[ISR 7\\] vexo_check failed");
}

TEST(VexoHalCortex, TimeLimitsCountCyclesOfTheSystemClock) {
    vexo_hal_cortex_init_early();
    vexo_hal_clock_init();
    EXPECT_EQ(vexo_hal_cortex_instructions_per_microsecond(), 160u);
    EXPECT_EQ(vexo_hal_cortex_timer_get(1000000).value, 160000000u);
    // The largest limit that fits 32 bits: 26843545 * 160 is 4294967200, just under 4294967295.
    // One microsecond more gives 4294967360, which must fail instead of wrapping to a very short
    // time.
    EXPECT_EQ(vexo_hal_cortex_timer_get(26843545).value, 26843545u * 160u);
    EXPECT_EXIT(vexo_hal_cortex_timer_get(26843546), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");

    // Taken before the delay of the same length starts, so it has to be expired once the delay
    // returns.
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(2000);
    const auto start = std::chrono::steady_clock::now();
    vexo_hal_cortex_delay_us(2000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
    EXPECT_TRUE(vexo_hal_cortex_timer_is_expired(timer));
    EXPECT_FALSE(vexo_hal_cortex_timer_is_expired(vexo_hal_cortex_timer_get(10000000)));
    EXPECT_EQ(vexo_hal_clock_get_freq(VexoHalClockHwSAI1), 160000000u);
}

// Faults of a firmware thread: the fault description, then the crash report and the halt.

KernelTaskStatic fault_task;

// Does not return: the loop keeps the process alive while the task runs, and the exit has to come
// from the fault. It is meant for the child process of a death test, since it starts the kernel.
void run_in_task(KernelTaskFunction function) {
    vexo_hal_interrupt_init();
    kernel_task_create_static(&fault_task, "Faulty", 10, 4096, function, nullptr);
    kernel_start();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// The sanitizers are off so that the processor's own fault reaches the handler instead of their
// report. The volatile pointer hides the null from the compiler, which could otherwise drop the
// write.
__attribute__((no_sanitize("address", "undefined"))) void write_through_null(void*) {
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

__attribute__((no_sanitize("undefined"))) void divide_by_zero(void*) {
    // Both operands unknown to the compiler, or it replaces the division by a comparison.
    volatile int dividend = 7;
    volatile int zero = 0;
    // The volatile result keeps the division from being removed as unused.
    volatile int result = dividend / zero;
    (void)result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Each level holds a 512-byte frame and reads it after the inner call returns, so the compiler
// cannot turn the recursion into a loop and the stack really grows.
__attribute__((no_sanitize("address"))) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

void overflow_the_stack(void*) {
    recurse(0);
}

// This host checks alignment only when a program switches the check on, and a handler would then
// run with it still on: the kernel's report of an unaligned access is sent instead.
void access_unaligned(void*) {
    siginfo_t info{};
    info.si_signo = SIGBUS;
    info.si_code = BUS_ADRALN;
    info.si_addr = reinterpret_cast<void*>(0x20000001);
    // The signal goes to the calling thread itself, so the handler finds the faulting task as
    // current. Linux lets a process send a kernel-style signal code such as BUS_ADRALN only to
    // itself.
    syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGBUS, &info);
}

// A mapping's page beyond the end of its file: the bus error nothing answers.
void read_past_the_file(void*) {
    const long page = sysconf(_SC_PAGESIZE);
    const int file = memfd_create("bus_fault", 0);
    (void)ftruncate(file, page);
    // The file is one page long and the mapping two, so the second page has an address but no data
    // behind it. Reading its first byte raises SIGBUS rather than SIGSEGV.
    auto* mapped = static_cast<volatile char*>(mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, file, 0));
    volatile char past = mapped[page];
    (void)past;
}

// The pattern checks the order too: the fault description with address 0 and the null pointer
// note, then the crash line naming the task, then the halt.
TEST(VexoHalFaultDeathTest, ANullPointerWriteIsAMemoryFault) {
    EXPECT_EXIT(
        run_in_task(write_through_null), ::testing::ExitedWithCode(kCrashed),
        "Mem fault:\r\n - data access violation\r\n -- at 0x0\r\n -- NULL pointer dereference\x1b\\[0m\r\n"
        ".*\\[CRASH\\].*Faulty.*System halted");
}

TEST(VexoHalFaultDeathTest, DivisionByZeroIsAUsageFault) {
    EXPECT_EXIT(
        run_in_task(divide_by_zero), ::testing::ExitedWithCode(kCrashed),
        "Usage fault\r\n - division by zero\r\n\x1b\\[0m.*\\[CRASH\\].*Faulty.*System halted");
}

TEST(VexoHalFaultDeathTest, ABusErrorIsAUsageFaultOnlyWhenUnaligned) {
    // Both cases arrive as SIGBUS and differ in the signal code, which decides between the usage
    // fault and the bus fault with its address.
    const struct {
        KernelTaskFunction fault;
        const char* report;
    } cases[] = {
        {access_unaligned, "Usage fault\r\n - unaligned access\r\n\x1b\\[0m.*\\[CRASH\\].*Faulty.*System halted"},
        {read_past_the_file, "Bus fault:\r\n - precise data access\r\n -- at 0x[0-9a-f]+\r\n\x1b\\[0m\r\n"
                             ".*\\[CRASH\\].*Faulty.*System halted"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(run_in_task(c.fault), ::testing::ExitedWithCode(kCrashed), c.report);
    }
}

// The address depends on where the stack lies, so the pattern accepts any. What matters is the
// stack overflow hint in the fault text and again in the crash report.
TEST(VexoHalFaultDeathTest, AStackOverflowHitsTheGuardPage) {
    EXPECT_EXIT(
        run_in_task(overflow_the_stack), ::testing::ExitedWithCode(kCrashed),
        "Mem fault:\r\n - data access violation\r\n -- at 0x[0-9a-f]+\r\n -- MPU fault, possibly stack overflow"
        ".*\\[CRASH\\].*Stack overflow.*System halted");
}

} // namespace
