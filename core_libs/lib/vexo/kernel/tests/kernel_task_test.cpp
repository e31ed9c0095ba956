// Tasks: lifecycle (start, delete while running or blocked, reaping), suspension, adoption of
// foreign threads, names on the host, attributes, stacks, CPU time, delays and the task list.

#include "kernel_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kernel_test::eventually;
using kernel_test::Stopwatch;

// A created task that runs a closure; the destructor deletes it (if still running) and waits
// until it is reaped.
class TaskRunner {
public:
    // The task may run before the constructor returns, so `body_` is filled in the initializer
    // list, ahead of the creation. A body must not count on `task()` being set yet.
    TaskRunner(const char* name, std::function<void()> body, uint32_t priority = 16,
               size_t stack = 2048)
        : body_(std::move(body)) {
        task_ = kernel_task_create_static(&storage_, name, priority, stack, &TaskRunner::main, this);
    }
    // Bodies capture the test's locals by reference. Locals declared before the runner are
    // destroyed after it, so they outlive the task; keep that order in new tests. A task that
    // already ended is not deleted a second time, only waited for.
    ~TaskRunner() {
        if (kernel_task_get_state(task_) != KernelTaskStateDeleted) kernel_task_delete(task_);
        kernel_task_wait_reaped(task_);
    }
    KernelTask* task() const { return task_; }

private:
    static void main(void* argument) { static_cast<TaskRunner*>(argument)->body_(); }
    std::function<void()> body_;
    KernelTaskStatic storage_{};
    KernelTask* task_;
};

// Reads the name of each thread of this process from /proc. Equal names collapse in the set, so a
// count is 0 or 1, and the set is empty if the directory cannot be opened.
std::set<std::string> host_thread_names() {
    std::set<std::string> names;
    DIR* directory = opendir("/proc/self/task");
    if (directory == nullptr) return names;
    while (dirent* entry = readdir(directory)) {
        // Skips the entries "." and "..", which are not threads.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(directory);
    return names;
}

// Asks ps for the same names, as an outside tool sees them. If ps is missing, the shell's error
// message is discarded and no line arrives, so the caller gets an empty set.
std::set<std::string> ps_thread_names() {
    std::set<std::string> names;
    std::string command = "ps -L -p " + std::to_string(getpid()) + " -o comm= 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[64];
    while (fgets(line, sizeof(line), pipe)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(KernelTask, HostThreadsCarryTaskNamesCutTo15Characters) {
    std::atomic<bool> release{false};
    auto idle_until_released = [&] {
        while (!release.load()) kernel_task_delay(1);
    };
    TaskRunner short_named("SerialCtrl", idle_until_released);
    TaskRunner long_named("AVeryLongTaskNameOfThirtyOneChr", idle_until_released);

    // The kernel keeps all 31 characters, while Linux holds 15 and a terminating zero for a
    // thread, which leaves "AVeryLongTaskNa".
    EXPECT_STREQ(kernel_task_get_name(long_named.task()), "AVeryLongTaskNameOfThirtyOneChr");
    std::set<std::string> proc;
    // Polled because the new threads may not carry their names yet when the constructors return.
    EXPECT_TRUE(eventually([&] {
        proc = host_thread_names();
        return proc.count("AVeryLongTaskNa") == 1 && proc.count("SerialCtrl") == 1;
    })) << ::testing::PrintToString(proc);
    EXPECT_EQ(proc.count("(-_-)"), 1u);
    EXPECT_EQ(proc.count("TimersSrv"), 1u);

    std::set<std::string> ps = ps_thread_names();
    if (ps.empty()) {
        ADD_FAILURE() << "ps (procps) is not available";
    } else {
        EXPECT_EQ(ps.count("SerialCtrl"), 1u);
        EXPECT_EQ(ps.count("AVeryLongTaskNa"), 1u);
    }
    release = true;
}

TEST(KernelTask, ReturningFromTheBodyDeletesAndFreesTheTask) {
    size_t before = kernel_task_count();
    std::atomic<int> runs{0};
    KernelTaskStatic storage{};
    for (int round = 0; round < 3; ++round) {
        // The same storage serves again once the previous task was reaped.
        KernelTask* task = kernel_task_create_static(
            &storage, "short-lived", 10, 1024,
            [](void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }, &runs);
        // The handle is the address of the caller's storage, which is why that storage may be used
        // again only after the task was reaped.
        ASSERT_EQ(task, reinterpret_cast<KernelTask*>(&storage));
        kernel_task_wait_reaped(task);
    }
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(kernel_task_count(), before);
}

// A task deleted by another, wherever it is, ends and is reaped.
struct DeleteCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Sets `started` and then stays in a kernel call or a loop; it must not return, or the test
    // fails.
    std::function<void(std::atomic<bool>& started)> body;
};

class KernelTaskDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(KernelTaskDelete, EndsTheTaskWhereverItIs) {
    std::atomic<bool> started{false};
    std::atomic<bool> body_returned{false};
    KernelTaskStatic storage{};
    // Carries everything through the single task argument, as a lambda with captures would not
    // convert to a plain function pointer.
    struct Context {
        const DeleteCase* test_case;
        std::atomic<bool>* started;
        std::atomic<bool>* returned;
    } context{&GetParam(), &started, &body_returned};
    KernelTask* task = kernel_task_create_static(
        &storage, "victim", 16, 2048,
        [](void* argument) {
            auto* c = static_cast<Context*>(argument);
            c->test_case->body(*c->started);
            c->returned->store(true);
        },
        &context);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // `started` is set just before the body blocks, so a few more ticks let it reach the blocking
    // call.
    kernel_task_delay(5);
    kernel_task_delete(task);
    // The state reads as deleted as soon as the call returns, without waiting for the reaping. The
    // storage has to stay valid until then.
    EXPECT_EQ(kernel_task_get_state(task), KernelTaskStateDeleted);
    Stopwatch watch;
    kernel_task_wait_reaped(task);
    EXPECT_LT(watch.ticks(), 1000u);
    // Still false only if the task ended inside its body and never got back to the lambda around
    // it.
    EXPECT_FALSE(body_returned.load());
}

KernelQueueStatic g_never_queue_storage;
uint8_t g_never_queue_buffer[4];
// Created on first use and never deleted, so its storage is global. Nothing is sent to it, so a
// receive without a time limit blocks until the task is deleted.
KernelQueue* never_filled_queue() {
    static KernelQueue* queue =
        kernel_queue_create_static(&g_never_queue_storage, 1, 4, g_never_queue_buffer);
    return queue;
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelTaskDelete,
    ::testing::Values(
        DeleteCase{"BlockedOnQueue",
                   [](std::atomic<bool>& started) {
                       started = true;
                       uint8_t item[4];
                       kernel_queue_receive(never_filled_queue(), item, KERNEL_WAIT_FOREVER);
                   }},
        DeleteCase{"WaitingForNotification",
                   [](std::atomic<bool>& started) {
                       started = true;
                       kernel_task_notify_wait(0, 0, 0, nullptr, KERNEL_WAIT_FOREVER);
                   }},
        DeleteCase{"Delaying",
                   [](std::atomic<bool>& started) {
                       started = true;
                       // One below KERNEL_WAIT_FOREVER, to make this a timed delay and not an
                       // endless wait.
                       kernel_task_delay(KERNEL_WAIT_FOREVER - 1);
                   }},
        DeleteCase{"Suspended",
                   [](std::atomic<bool>& started) {
                       started = true;
                       kernel_task_suspend(nullptr);
                   }},
        DeleteCase{"RunningUntilItsNextKernelCall",
                   [](std::atomic<bool>& started) {
                       started = true;
                       // The loop neither blocks nor ends by itself; the yield is the kernel call
                       // in which the deletion can take hold.
                       for (;;) kernel_task_yield();
                   }}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST(KernelTask, DeletingItselfEndsAtOnce) {
    std::atomic<bool> after{false};
    TaskRunner runner("self-delete", [&] {
        // A null task means the caller. The call does not return, so the line after it must not
        // run.
        kernel_task_delete(nullptr);
        after = true;
    });
    // The runner's destructor waits for the same task again, so waiting for one that is already
    // reaped has to return.
    kernel_task_wait_reaped(runner.task());
    EXPECT_FALSE(after.load());
}

TEST(KernelTask, CreatedTasksRunOnlyOnceTheKernelStarted) {
    // The gate itself is exercised before kernel_start in the tick-wrap binary; here the kernel
    // runs, so a new task starts at once.
    std::atomic<bool> ran{false};
    TaskRunner runner("starts", [&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(kernel_scheduler_state(), KernelSchedulerRunning);
}

TEST(KernelTask, SuspendedTaskStopsUntilResumed) {
    std::atomic<int> laps{0};
    std::atomic<bool> stop{false};
    TaskRunner runner("lapper", [&] {
        while (!stop.load()) {
            ++laps;
            kernel_task_delay(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return laps.load() > 2; }));
    kernel_task_suspend(runner.task());
    // The task has to come to a stop first, so its state is polled and not expected at once.
    ASSERT_TRUE(eventually([&] { return kernel_task_get_state(runner.task()) == KernelTaskStateSuspended; }));
    kernel_task_delay(5);
    int frozen = laps.load();
    kernel_task_delay(30);
    // One extra lap is allowed for a task stopped between counting and delaying. The check after
    // the resume asks for more than two, so that lap alone cannot pass it.
    EXPECT_LE(laps.load(), frozen + 1) << "still running while suspended";
    // Resuming is allowed from interrupt context.
    kernel_test::in_isr([&] { kernel_task_resume(runner.task()); });
    EXPECT_TRUE(eventually([&] { return laps.load() > frozen + 2; }));
    stop = true;
}

TEST(KernelTask, SelfSuspensionWaitsForResume) {
    std::atomic<bool> resumed{false};
    TaskRunner runner("sleeper", [&] {
        // A null task means the caller, which stays inside this call until the test resumes it.
        kernel_task_suspend(nullptr);
        resumed = true;
    });
    ASSERT_TRUE(eventually([&] { return kernel_task_get_state(runner.task()) == KernelTaskStateSuspended; }));
    kernel_task_delay(10);
    EXPECT_FALSE(resumed.load());
    kernel_task_resume(runner.task());
    EXPECT_TRUE(eventually([&] { return resumed.load(); }));
}

TEST(KernelTask, ForeignThreadsAreAdoptedOnFirstUseAndForgottenWhenTheyEnd) {
    size_t before = kernel_task_count();
    // The foreign thread writes these plain variables and the test reads them after join, which
    // orders the two.
    KernelTask* adopted = nullptr;
    std::string name;
    bool is_adopted = false;
    // Starts at 1 so that the 0 expected below can only come from the call.
    uintptr_t stack_base = 1;
    bool notified = false;
    std::thread foreign([&] {
        // The name is set before the first kernel call, because adoption takes over the name the
        // thread has at that moment.
        pthread_setname_np(pthread_self(), "library-io");
        adopted = kernel_task_get_current();
        is_adopted = kernel_task_is_adopted(adopted);
        name = kernel_task_get_name(adopted);
        stack_base = kernel_task_get_stack_base(adopted);
        EXPECT_EQ(kernel_task_get_current(), adopted);
        // Every kernel call works from it, blocking ones included.
        kernel_task_notify(adopted, 1, 3, KernelNotifySetValueWithOverwrite, nullptr);
        uint32_t value = 0;
        // The notification sent above is already pending, so the wait finds the value 3 and does
        // not need its 10 ticks.
        notified = kernel_task_notify_wait(1, 0, 0, &value, 10) && value == 3;
        EXPECT_EQ(kernel_task_count(), before + 1);
    });
    foreign.join();
    EXPECT_TRUE(is_adopted);
    EXPECT_EQ(name, "library-io");
    EXPECT_EQ(stack_base, 0u);
    EXPECT_TRUE(notified);
    // The entry of the adopted thread must be gone once the thread has been joined.
    EXPECT_EQ(kernel_task_count(), before);
    EXPECT_TRUE(kernel_task_is_adopted(kernel_task_get_current())) << "the test runner's thread";
}

TEST(KernelTask, AttributesAndLocalPointers) {
    std::atomic<bool> stop{false};
    // Not atomic, yet read without a race: the task stops writing it once `looked` is set, and the
    // test reads it only after seeing that flag.
    void* seen_local = nullptr;
    std::atomic<bool> looked{false};
    TaskRunner runner("attributes", [&] {
        while (!looked.load()) {
            seen_local = kernel_task_get_local(nullptr, 1);
            if (seen_local) looked = true;
            kernel_task_delay(1);
        }
        while (!stop.load()) kernel_task_delay(1);
    }, 7);
    EXPECT_EQ(kernel_task_get_priority(runner.task()), 7u);
    kernel_task_set_priority(runner.task(), 30);
    EXPECT_EQ(kernel_task_get_priority(runner.task()), 30u);
    EXPECT_FALSE(kernel_task_is_adopted(runner.task()));

    int marker = 0;
    kernel_task_set_local(runner.task(), 1, &marker);
    ASSERT_TRUE(eventually([&] { return looked.load(); }));
    EXPECT_EQ(seen_local, &marker);
    // Slot 1 was set, so slot 0 must still be empty: the slots are independent.
    EXPECT_EQ(kernel_task_get_local(runner.task(), 0), nullptr);
    stop = true;
}

// Uses about `bytes` of stack so that the watermark moves.
__attribute__((noinline)) int use_stack(size_t bytes) {
    // Volatile keeps the compiler from dropping the writes, one every 64 bytes.
    volatile char block[4096];
    block[0] = static_cast<char>(bytes);
    for (size_t i = 0; i < sizeof(block); i += 64) block[i] = static_cast<char>(i);
    // Each call covers 4096 bytes and passes on the rest, so 64 KiB takes 16 nested frames. Adding
    // after the call keeps every frame alive until the deepest one returns.
    return bytes > sizeof(block) ? use_stack(bytes - sizeof(block)) + block[7] : block[7];
}

TEST(KernelTask, StackIsLargerThanDeclaredAndHasAWatermark) {
    // Phases hand control back and forth: 1 the task is up, 2 it may use its stack, 3 it has done
    // so, 4 it may end. The watermark is therefore read once before and once after the use.
    std::atomic<int> phase{0};
    TaskRunner runner("stacky", [&] {
        phase = 1;
        while (phase.load() != 2) kernel_task_delay(1);
        use_stack(64 * 1024);
        phase = 3;
        while (phase.load() != 4) kernel_task_delay(1);
    }, 16, 1024);
    ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
    KernelTask* task = runner.task();
    uintptr_t base = kernel_task_get_stack_base(task);
    size_t size = kernel_task_get_stack_size(task);
    EXPECT_NE(base, 0u);
    EXPECT_GE(size, 4u * 1024u);
    size_t fresh = kernel_task_get_stack_high_water(task);
    // The declared size is only 1024, but the task is about to use 64 KiB, so that much must
    // really be there and untouched.
    EXPECT_GT(fresh, 64u * 1024u);
    EXPECT_LE(fresh, size);

    phase = 2;
    ASSERT_TRUE(eventually([&] { return phase.load() == 3; }));
    size_t used = kernel_task_get_stack_high_water(task);
    // The watermark is the stack never touched so far, so it falls with use. Of the 64 KiB at
    // least 60 must show; the other 4 allow for depth the task had already reached before the
    // first reading.
    EXPECT_LE(used + 60 * 1024, fresh);

    // The guard lies directly below the stack: base - 1 belongs to it, while base is the lowest
    // address of the stack itself and must not match.
    EXPECT_EQ(kernel_task_find_by_guard_address(reinterpret_cast<void*>(base - 1)), task);
    EXPECT_EQ(kernel_task_find_by_guard_address(reinterpret_cast<void*>(base)), nullptr);
    phase = 4;
}

// Stacks of ended tasks are handed to later tasks of the same size; each must start out filled
// and guarded as a new one, although its predecessor used 64 KiB of it.
TEST(KernelTask, EveryTaskOfASizeStartsWithAFreshWatermarkAndItsGuard) {
    const uint32_t size = 1536; // no other test's tasks use this size
    size_t first_fresh = 0;
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> phase{0};
        size_t fresh = 0;
        TaskRunner runner("reused", [&] {
            // Measured by the task itself before it touches the 64 KiB. Storing `phase` afterwards
            // makes the plain variable readable for the test.
            fresh = kernel_task_get_stack_high_water(kernel_task_get_current());
            use_stack(64 * 1024);
            phase = 1;
            while (phase.load() != 2) kernel_task_delay(1);
        }, 16, size);
        ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
        if (round == 0) first_fresh = fresh;
        // Marks left by the previous round would lower the reading by about 64 KiB, far beyond the
        // 4096 bytes of tolerance.
        EXPECT_GE(fresh + 4096, first_fresh) << "round " << round;
        const uintptr_t base = kernel_task_get_stack_base(runner.task());
        EXPECT_EQ(kernel_task_find_by_guard_address(reinterpret_cast<void*>(base - 1)), runner.task())
            << "round " << round;
        // Lets the body finish; the runner's destructor then reaps the task before the next round
        // creates its successor.
        phase = 2;
    }
}

TEST(KernelTask, CpuTimeCountsOnlyWhileTheTaskRuns) {
    std::atomic<int> phase{0};
    TaskRunner runner("busy", [&] {
        // Spun by the thread's own CPU clock: on a loaded machine wall time says little about
        // how long the task actually ran.
        auto cpu_ms = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
        };
        const double from = cpu_ms();
        while (cpu_ms() - from < 60) {
        }
        phase = 1;
        kernel_task_delay(100);
        phase = 2;
    });
    ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
    uint32_t busy = kernel_task_get_runtime_counter(runner.task());
    // The limits are wide on purpose: 60 ms of spinning must add at least 20000 to the counter,
    // and the 100 ticks of blocking less than 50000.
    EXPECT_GE(busy, 20000u);
    ASSERT_TRUE(eventually([&] { return phase.load() == 2; }));
    EXPECT_LT(kernel_task_get_runtime_counter(runner.task()) - busy, 50000u) << "counted while blocked";
}

TEST(KernelTask, DelayWaitsWholeTicksAndDelayUntilKeepsItsPhase) {
    for (uint32_t ticks : {1u, 7u, 25u}) {
        Stopwatch watch;
        kernel_task_delay(ticks);
        kernel_test::expect_waited(watch, ticks, "delay");
    }
    uint32_t wake = kernel_get_tick();
    uint32_t first = wake;
    // Each call moves `wake` on by 10 from its previous value, not from the present tick, so a
    // late wake-up does not add up: five calls give exactly first + 50.
    for (int i = 0; i < 5; ++i) kernel_task_delay_until(&wake, 10);
    EXPECT_EQ(wake, first + 50);
    EXPECT_GE(kernel_get_tick() - first, 50u);
    EXPECT_LE(kernel_get_tick() - first, 50u + kernel_test::kLateSlackTicks);
    // A wake time already in the past does not wait.
    wake = kernel_get_tick() - 1000;
    uint32_t past = wake;
    Stopwatch late;
    kernel_task_delay_until(&wake, 10);
    // Only one period is added, so `wake` is still 990 ticks behind and is not pulled up to the
    // present. Unsigned arithmetic keeps this right even if the tick count is below 1000.
    EXPECT_EQ(wake, past + 10);
    EXPECT_LT(late.ticks(), kernel_test::kLateSlackTicks);
}

TEST(KernelTask, SnapshotListsEveryTaskWithItsState) {
    std::atomic<bool> stop{false};
    TaskRunner blocked("snap-blocked", [&] {
        while (!stop.load()) kernel_task_delay(5);
    }, 3);
    TaskRunner suspended("snap-suspended", [] { kernel_task_suspend(nullptr); });
    ASSERT_TRUE(eventually([&] { return kernel_task_get_state(suspended.task()) == KernelTaskStateSuspended; }));

    // Eight spare entries leave room for tasks that appear between the count and the snapshot.
    std::vector<KernelTaskStatus> statuses(kernel_task_count() + 8);
    uint32_t total = 0;
    size_t written = kernel_task_snapshot(statuses.data(), statuses.size(), &total);
    EXPECT_GT(total, 0u);
    std::map<std::string, KernelTaskStatus> by_name;
    // Keyed by name, so of several tasks with one name only the last stays; the names checked
    // below need to be unique.
    for (size_t i = 0; i < written; ++i) by_name[statuses[i].name] = statuses[i];
    ASSERT_TRUE(by_name.count(KERNEL_IDLE_TASK_NAME));
    ASSERT_TRUE(by_name.count(KERNEL_TIMER_TASK_NAME));
    EXPECT_EQ(by_name[KERNEL_IDLE_TASK_NAME].priority, 0u);
    EXPECT_EQ(by_name[KERNEL_TIMER_TASK_NAME].priority, KERNEL_TIMER_TASK_PRIORITY);
    EXPECT_EQ(by_name["snap-suspended"].state, KernelTaskStateSuspended);
    EXPECT_EQ(by_name["snap-blocked"].priority, 3u);
    EXPECT_NE(by_name["snap-blocked"].stack_base, 0u);
    EXPECT_GT(by_name["snap-blocked"].stack_high_water, 0u);
    EXPECT_LE(by_name["snap-blocked"].stack_high_water, by_name["snap-blocked"].stack_size);
    EXPECT_EQ(kernel_task_get_state(kernel_task_get_current()), KernelTaskStateRunning);
    // This task wakes every 5 ticks to look at `stop`, so a single look could catch it awake; the
    // state is polled instead.
    EXPECT_TRUE(eventually([&] { return kernel_task_get_state(blocked.task()) == KernelTaskStateBlocked; }));
    // The array has more room, but the capacity passed is what limits the entries written. The
    // total is optional and may be null.
    EXPECT_EQ(kernel_task_snapshot(statuses.data(), 2, nullptr), 2u);
    stop = true;
    kernel_task_resume(suspended.task());
}

TEST(KernelTask, IdleHookRunsWhileTheSystemIdles) {
    // Static because a captureless hook cannot reach a local, and because the hook could still be
    // called after the test returns.
    static std::atomic<int> calls{0};
    KernelHooks hooks{};
    hooks.idle_hook = [] { calls.fetch_add(1); };
    kernel_set_hooks(&hooks);
    EXPECT_TRUE(eventually([] { return calls.load() >= 2; }, 2000));
}

} // namespace
