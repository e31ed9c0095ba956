// The services factory reset calls that are not part of the build yet: Matter and the updater.
// Each service's arrival replaces its function here with the real call.

#include "factory_reset_services.h"

#include <ble.h>

#include <core/record.h>

bool factory_reset_forget_ble_pairings() {
    auto* ble = static_cast<Ble*>(vexo_record_open(RECORD_BLE));
    const bool forgotten = ble_forget(ble);
    vexo_record_close(RECORD_BLE);
    return forgotten;
}

bool factory_reset_matter_pairing() {
    return false;
}

bool factory_reset_prepare_recovery(Updater*, VexoString* failure) {
    vexo_string_set_str(failure, "Updater not available");
    return false;
}

void factory_reset_apply_recovery(Updater*) {
}
