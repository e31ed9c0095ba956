#pragma once

// What the event-loop, record, channel and state tests share on top of the threads' fixture:
// the record registry (created once per process, as start-up does) and a loop owned by a
// thread of its own.

#include "runtime_fixture.h"

#include <core/event_loop.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace loop_test {

// Runs `scenario` in a new thread that owns a fresh loop, frees the loop afterwards and returns
// what the scenario returned.
std::string with_loop(const std::function<std::string(VexoEventLoop*)>& scenario);

// A misuse that stops the system, and the text its crash report carries.
struct Misuse {
    const char* name;
    std::function<void()> statement;
    const char* message = "vexo_check failed";
};

void PrintTo(const Misuse& misuse, std::ostream* out);
std::string misuse_name(const ::testing::TestParamInfo<Misuse>& info);

// Expects the misuse's statement to stop the system with its message in the crash report.
void expect_crash(const Misuse& misuse);

// Adapts a callable to the loop's callback signatures: the context is the callable.
template <class F>
void call(void* context) {
    (*static_cast<F*>(context))();
}
template <class F>
void call_with_object(VexoEventLoopObject*, void* context) {
    (*static_cast<F*>(context))();
}

// Pends `f` (which must outlive the call) on `loop`.
template <class F>
void pend(VexoEventLoop* loop, F& f) {
    vexo_event_loop_pend_callback(loop, call<F>, &f);
}

} // namespace loop_test
