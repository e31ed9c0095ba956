#pragma once

// The crash report behind __vexo_crash_implementation, shared with the fault handlers. Not a
// public header.

#include <ucontext.h>

namespace vexo::crash {

// Prints the report and halts. With a signal `context` its registers are printed (and
// `fault_address` when not NULL); without one, `return_address` stands for the link register.
[[noreturn]] void report(
    const char* message, const ucontext_t* context, const void* fault_address, const void* return_address);

} // namespace vexo::crash
