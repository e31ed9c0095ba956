// The last reading for readers that must not wait for the service thread. A file of its own: test
// programs that stand in for the client calls link this one alone.

#include "power_private.h"

#include <core/check.h>

extern "C" VexoState* power_get_info_state(Power* power) {
    vexo_check(power != nullptr);
    return power->info_state;
}
