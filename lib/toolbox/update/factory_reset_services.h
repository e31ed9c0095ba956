#pragma once

// What factory reset asks of services that later parts of the system bring: each function is the
// one place where its service's call goes, and reports whether the service could do its part.
// Until a service is part of the build it cannot, and its step says so.

#include "factory_reset.h"

#include <core/string.h>

// Forgets every Bluetooth LE pairing; false while the service cannot.
bool factory_reset_forget_ble_pairings();
// Asks Matter for a factory reset (its record exists); false when it did not take it (no answer
// within its time limit).
bool factory_reset_matter_pairing();
// Prepares the installation of the recovery update in the caller's session and waits for it:
// true when it is ready, else false with the reason in `failure`.
bool factory_reset_prepare_recovery(Updater* updater, VexoString* failure);
// Applies the prepared installation without waiting: the device then resets into update mode.
void factory_reset_apply_recovery(Updater* updater);
