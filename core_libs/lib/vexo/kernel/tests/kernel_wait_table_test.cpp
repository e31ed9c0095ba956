// Every waiting operation against the same table: object state (empty, full) x caller (task,
// interrupt context) x timeout (0, 10 ticks, for ever).

#include "kernel_wait_subjects.h"

#include <string>
#include <vector>

namespace {

using namespace kernel_test;

enum class Caller { Task, Isr };

constexpr uint32_t kTimedOut = 10;
// How long the helper waits before it makes a blocked "for ever" wait possible.
constexpr uint32_t kReleaseTicks = 30;

struct Case {
    std::string subject;
    State state;
    Caller caller;
    uint32_t timeout;
};

// A subject gives six task cases (two states, three timeouts) and two more when it is usable in
// interrupt context, so eight at most.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const SubjectInfo& subject : kSubjects) {
        for (State state : {State::Empty, State::Full}) {
            for (uint32_t timeout : {0u, kTimedOut, KERNEL_WAIT_FOREVER}) {
                cases.push_back({subject.name, state, Caller::Task, timeout});
            }
            // Interrupt context never waits: only timeout 0 is legal there.
            if (subject.usable_in_isr) cases.push_back({subject.name, state, Caller::Isr, 0});
        }
    }
    return cases;
}

// gtest needs a different name for each case, so the four fields all go in, as in X_Empty_Task_10.
// Subject names may hold just letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string timeout = c.timeout == KERNEL_WAIT_FOREVER ? "Forever" : std::to_string(c.timeout);
    return c.subject + (c.state == State::Empty ? "_Empty" : "_Full") +
           (c.caller == Caller::Task ? "_Task_" : "_Isr_") + timeout;
}

class WaitTable : public ::testing::TestWithParam<Case> {};

TEST_P(WaitTable, GivesTheDocumentedResultInTime) {
    const Case& c = GetParam();
    // Declared before the subject, so it is destroyed after it.
    Helper helper("table-helper");
    std::unique_ptr<Subject> subject = make_subject(c.subject, c.state, helper);
    ASSERT_NE(subject, nullptr);

    const bool must_wait = subject->blocks_when() == c.state;
    const bool forever = c.timeout == KERNEL_WAIT_FOREVER;
    // Started before the release is posted: started later, it could miss part of the 30 ticks and
    // fail the lower bound below.
    Stopwatch watch;
    // Without this release the wait for ever would hang the test.
    if (must_wait && forever) helper.post([&] { subject->make_possible(); }, kReleaseTicks);

    bool succeeded = false;
    if (c.caller == Caller::Isr) {
        kernel_test::in_isr([&] {
            EXPECT_TRUE(kernel_in_isr());
            succeeded = subject->attempt(c.timeout);
        });
    } else {
        succeeded = subject->attempt(c.timeout);
    }

    // An operation that cannot go ahead at once fails with timeout 0 or 10, and succeeds with "for
    // ever" once the helper has released it.
    EXPECT_EQ(succeeded, !must_wait || forever);
    // Tested first, so that a "for ever" call that need not block is held to the no-wait bound and
    // not to the 30 ticks.
    if (!must_wait || c.timeout == 0) {
        EXPECT_LE(watch.ticks(), kernel_test::kLateSlackTicks) << "must not wait";
    } else if (forever) {
        EXPECT_GE(watch.ticks(), kReleaseTicks) << "returned before it was possible";
        EXPECT_LE(watch.ticks(), kReleaseTicks + kernel_test::kLateSlackTicks);
        EXPECT_TRUE(helper.wait_done());
    } else {
        kernel_test::expect_waited(watch, c.timeout, "timed wait");
    }
    subject->after(succeeded, helper);
}

INSTANTIATE_TEST_SUITE_P(Kernel, WaitTable, ::testing::ValuesIn(all_cases()), case_name);

} // namespace
