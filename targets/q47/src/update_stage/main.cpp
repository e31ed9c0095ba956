// update_stage: the runtime, the hardware layer and the storage service, with one thread that
// installs the prepared update and resets into the firmware.

#include "update_stage.h"

#include <vexo.h>
#include <vexo_hal.h>
#include <vexo_hal_power.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

constexpr uint32_t kStageStackSize = 16384;

int32_t stage_thread(void*) {
    vexo_hal_init();
    VexoThread* storage = vexo_thread_alloc_service("StorageSrv", STORAGE_SERVICE_STACK_SIZE, storage_srv, nullptr);
    vexo_thread_set_appid(storage, "storage");
    vexo_thread_start(storage);
    auto* records = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    update_stage_run(records);
    vexo_hal_power_reset();
}

} // namespace

int main() {
    vexo_init();
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    vexo_hal_init_early();
    VexoThread* stage = vexo_thread_alloc_ex("UpdateStage", kStageStackSize, stage_thread, nullptr);
    vexo_thread_set_priority(stage, VexoThreadPriorityInit);
    vexo_thread_start(stage);
    vexo_run();
    return 1;
}
