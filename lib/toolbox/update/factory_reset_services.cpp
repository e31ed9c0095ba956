// The services factory reset calls, each the one place where its service's call goes.

#include "factory_reset_services.h"

#include <ble.h>
#include <matter.h>
#include <updater.h>

#include <core/record.h>

bool factory_reset_forget_ble_pairings() {
    auto* ble = static_cast<Ble*>(vexo_record_open(RECORD_BLE));
    const bool forgotten = ble_forget(ble);
    vexo_record_close(RECORD_BLE);
    return forgotten;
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
    // In the caller's session: the command line and the system settings hold it around the whole
    // reset, so one asked for here would be refused as engaged.
    const UpdaterStatus status = updater_installation_prepare(updater, FACTORY_RESET_RECOVERY_MANIFEST, true);
    if(status != UpdaterStatusOk) {
        vexo_string_set_str(failure, updater_get_status_string(status));
    }
    return status == UpdaterStatusOk;
}

void factory_reset_apply_recovery(Updater* updater) {
    updater_installation_apply(updater, false);
}
