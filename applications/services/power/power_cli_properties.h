#pragma once

// The "power" command's two snapshots as dotted properties ("BAT.level", "PD.cap_2"), handed to
// the context's sink one by one in the command's order. Pure apart from the sink; any thread.

#include "power.h"

#include <toolbox/property.h>

#ifdef __cplusplus
extern "C" {
#endif

void power_cli_info_properties(const PowerInfo* info, PropertyValueContext* context);
void power_cli_pd_info_properties(const PowerPdInfo* info, PropertyValueContext* context);

#ifdef __cplusplus
}
#endif
