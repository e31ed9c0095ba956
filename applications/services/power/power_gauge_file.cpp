// Calibration files from the card, through storage.

#include "power_gauge.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <cstdlib>

namespace {

// Loads a calibration in two reads from one open file: the fixed-size header first, then as many
// curve bytes as the checked header declares. power_load_bat_calibration owns the file and the
// storage record and releases both on every path, so read_open_file can simply return early with a
// null result.
constexpr const char* kTag = "PowerSoc";

PowerBatCalibration* read_open_file(File* file, const char* path) {
    uint8_t bytes[POWER_BAT_CAL_HEADER_SIZE];
    const size_t got = storage_file_read(file, bytes, sizeof bytes);
    PowerBatCalHeader header;
    if(!power_bat_cal_parse_header(path, bytes, got, &header)) {
        return nullptr;
    }
    const size_t size = power_bat_cal_curve_bytes(&header);
    auto* curves = static_cast<uint8_t*>(malloc(size));
    PowerBatCalibration* calibration = nullptr;
    // The second read goes on where the header ended. The header check has already capped size at
    // POWER_BAT_CAL_MAX_CURVE_BYTES, and the result holds its own copy, so the buffer is freed
    // either way.
    if(storage_file_read(file, curves, size) < size) {
        VEXO_LOG_E(kTag, "Incomplete curves: %s", path);
    } else {
        calibration = power_bat_cal_from_curves(&header, curves);
    }
    free(curves);
    return calibration;
}

} // namespace

extern "C" PowerBatCalibration* power_load_bat_calibration(const char* path) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* calibration = nullptr;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open file: %s", path);
    } else {
        calibration = read_open_file(file, path);
    }
    storage_file_close(file);
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return calibration;
}
