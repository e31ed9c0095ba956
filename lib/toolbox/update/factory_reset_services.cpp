// The services factory reset calls. Those that are not part of the build yet (Bluetooth LE)
// answer that they cannot; each service's arrival replaces its function here with the real call.

#include "factory_reset_services.h"

#include <matter.h>
#include <updater.h>

#include <core/record.h>

bool factory_reset_forget_ble_pairings() {
    return false;
}

bool factory_reset_matter_pairing() {
    auto* matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER));
    const bool reset = matter_factory_reset(matter) == MatterStatusOk;
    vexo_record_close(RECORD_MATTER);
    return reset;
}

bool factory_reset_prepare_recovery(Updater* updater, VexoString* failure) {
    if(updater == nullptr) {
        vexo_string_set_str(failure, "Updater not available");
        return false;
    }
    UpdaterStatus status = updater_session_start(updater);
    if(status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, FACTORY_RESET_RECOVERY_MANIFEST, true);
        if(status != UpdaterStatusOk) {
            updater_session_stop(updater);
        }
    }
    if(status != UpdaterStatusOk) {
        vexo_string_set_str(failure, updater_get_status_string(status));
    }
    return status == UpdaterStatusOk;
}

void factory_reset_apply_recovery(Updater* updater) {
    updater_installation_apply(updater, false);
}
