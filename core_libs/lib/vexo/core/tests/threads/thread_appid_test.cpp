// Application ids: what a new thread inherits, and what queries answer where there is no thread.

#include "runtime_fixture.h"

#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using runtime_test::run_in_thread;

// The id a thread allocated by the calling code gets.
std::string appid_of_new_thread() {
    // The new thread writes to this local through its context pointer. That is sound because the
    // join below comes before the read and before the function returns.
    std::string appid;
    // Read back by the running thread, so the record and the query are checked together.
    VexoThread* thread = vexo_thread_alloc_ex(
        "Probe", 8192,
        [](void* context) -> int32_t {
            *static_cast<std::string*>(context) =
                vexo_thread_get_appid(vexo_thread_get_current_id());
            return 0;
        },
        &appid);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    return appid;
}

// Bundles the task's storage with its result, so one context pointer serves the task body.
struct KernelTaskRun {
    KernelTaskStatic storage;
    std::string result;
};

// Runs `body` in a bare kernel task, which has no VexoThread.
std::string in_bare_kernel_task() {
    // Static, so the task's storage does not sit on the caller's stack. A repeated call reuses it,
    // which works because each call waits until the previous task has been reaped.
    static KernelTaskRun run;
    KernelTask* task = kernel_task_create_static(
        &run.storage, "Bare", 16, 16384,
        [](void* context) { static_cast<KernelTaskRun*>(context)->result = appid_of_new_thread(); },
        &run);
    // A bare task has no VexoThread to join, so this wait is what makes both the result and the
    // storage ready to use again.
    kernel_task_wait_reaped(task);
    return run.result;
}

// Uses two nested threads: the parent carries the given id, and its body creates the probe that
// reports what it inherited.
std::string in_thread_with_appid(const char* appid) {
    std::string result;
    VexoThread* parent = vexo_thread_alloc_ex(
        "Parent", 16384,
        [](void* context) -> int32_t {
            *static_cast<std::string*>(context) = appid_of_new_thread();
            return 0;
        },
        &result);
    // Set before the start, because the parent's body allocates the probe at once and the probe
    // takes the id its creator has at that moment.
    vexo_thread_set_appid(parent, appid);
    vexo_thread_start(parent);
    vexo_thread_join(parent);
    vexo_thread_free(parent);
    return result;
}

struct InheritCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    std::string (*created_by)();
    const char* expected;
};

// The first row reads the id of "Init" itself, which start_runtime allocates before kernel_start.
// The others allocate a probe from a different kind of caller: "clock" is handed down, while
// callers without an id of their own yield "unknown".
const InheritCase kInheritCases[] = {
    {"BeforeTheKernelStarts",
     [] { return std::string(vexo_thread_get_appid(vexo_thread_get_id(runtime_test::init_thread()))); },
     "driver"},
    {"ByAThreadWithAnId", [] { return in_thread_with_appid("clock"); }, "clock"},
    {"ByTheTestRunnersAdoptedThread", appid_of_new_thread, "unknown"},
    {"ByABareKernelTask", in_bare_kernel_task, "unknown"},
};

class AppidInheritance : public ::testing::TestWithParam<InheritCase> {};

TEST_P(AppidInheritance, NewThreadTakesTheCreatorsId) {
    EXPECT_EQ(GetParam().created_by(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppidInheritance, ::testing::ValuesIn(kInheritCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppidQuery, AnswersSystemWithoutAThread) {
    EXPECT_STREQ(vexo_thread_get_appid(nullptr), "system");
    EXPECT_STREQ(vexo_thread_get_appid(vexo_thread_get_current_id()), "system")
        << "the test runner's thread is a kernel task without a VexoThread";
    // Starts as null so that the comparison below fails if the interrupt body does not run. "Init"
    // has the id "driver" when queried from a thread, so "system" here shows that the interrupt
    // context decides the answer.
    const char* in_isr = nullptr;
    VexoThreadId init = vexo_thread_get_id(runtime_test::init_thread());
    runtime_test::run_in_isr([&] { in_isr = vexo_thread_get_appid(init); });
    EXPECT_STREQ(in_isr, "system");
}

} // namespace
