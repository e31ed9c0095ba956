#pragma once

// A critical section for the length of a scope: no interrupt handler runs inside it. Usable from
// any context, also before the kernel starts.

#include <core/kernel.h>

namespace vexo_hal {

class Critical {
public:
    Critical() : info_(__vexo_critical_enter()) {}
    ~Critical() { __vexo_critical_exit(info_); }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    __VexoCriticalInfo info_;
};

} // namespace vexo_hal
