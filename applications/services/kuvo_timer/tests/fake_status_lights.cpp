// Status lights that record what they are told, in place of the real service.

#include "timer_fakes.h"

#include <core/check.h>

#include <mutex>

// Appends each preset command to a mutex-guarded list in one process-wide instance, which tests
// read and clear. The lock is needed because commands may arrive on a service's thread while the
// test's thread looks at the list.
struct StatusLights {
    std::mutex mutex;
    std::vector<timer_fakes::LightsCommand> commands;
};

namespace timer_fakes {

StatusLights* fake_status_lights() {
    static StatusLights lights;
    return &lights;
}

void clear_lights() {
    StatusLights* instance = fake_status_lights();
    std::lock_guard lock(instance->mutex);
    instance->commands.clear();
}

// Returns a copy made under the lock, so later commands cannot change it.
std::vector<LightsCommand> lights() {
    StatusLights* instance = fake_status_lights();
    std::lock_guard lock(instance->mutex);
    return instance->commands;
}

} // namespace timer_fakes

extern "C" StatusLightsStatus status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vexo_check(instance != nullptr);
    std::lock_guard lock(instance->mutex);
    instance->commands.push_back({preset, color});
    return StatusLightsStatusOk;
}
