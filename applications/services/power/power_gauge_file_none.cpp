// A build without storage has no card to read a calibration file from: the built-in table stays.

#include "power_gauge.h"

#include <core/log.h>

extern "C" PowerBatCalibration* power_load_bat_calibration(const char* path) {
    VEXO_LOG_E("PowerSoc", "Failed to open file: %s", path);
    return nullptr;
}
