// The services factory reset calls. Those that are not part of the build yet (the updater)
// answer that they cannot; its arrival replaces its functions here with the real calls.

#include "factory_reset_services.h"

#include <ble.h>
#include <matter.h>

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

bool factory_reset_prepare_recovery(Updater*, VexoString* failure) {
    vexo_string_set_str(failure, "Updater not available");
    return false;
}

void factory_reset_apply_recovery(Updater*) {
}
