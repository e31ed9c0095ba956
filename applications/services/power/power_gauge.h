#pragma once

/*
 * Battery gauge: the state of charge estimated from the battery voltage and current that the
 * charger measures, by looking the voltage up in a family of curves, one per current band.
 *
 * A coarse table is built in; a per-device table may be loaded from a calibration file (header
 * "zunbcal", version 0, then the curves). This module only parses and looks up: it does not
 * filter the result over time (the power service does) and does not read files itself except
 * through power_load_bat_calibration, which goes through storage.
 *
 * Parsing and lookup are pure apart from their log lines and may run on any thread; the power
 * service calls them from its own thread.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_BAT_CAL_PATH "/bkp/recovery/resources/power/factory.bat_cal"
#define POWER_BAT_CAL_SIGNATURE "zunbcal"
#define POWER_BAT_CAL_HEADER_SIZE 16u
/** Largest curve block a file may declare: far above any real table, far below the heap. */
#define POWER_BAT_CAL_MAX_CURVE_BYTES 16384u

/** The first bytes of a calibration file, decoded (multi-byte fields are little-endian there). */
typedef struct {
    char signature[7];
    uint8_t version;
    uint16_t tolerance;      /* percent */
    uint16_t current_range;  /* mA */
    uint16_t percent_points; /* points per curve */
    uint16_t current_points; /* curves */
} PowerBatCalHeader;

/**
 * A calibration in memory. `curves` holds `current_points` curves of `percent_points` + 4 bytes,
 * most negative current first. A curve: points 0 and 1 as 16-bit millivolts, points 2 .. P-3 as
 * signed 8-bit steps from the previous point, points P-2 and P-1 as 16-bit millivolts.
 */
typedef struct {
    const uint8_t* curves;
    uint16_t percent_points;
    uint16_t current_points;
    uint16_t current_range; /* mA mapped to the outermost bands */
    uint16_t tolerance;     /* percent, for log lines only */
    bool is_in_flash;       /* the built-in table: never freed */
} PowerBatCalibration;

/** The built-in table (21 points in steps of 5 %, 21 bands of 300 mA over +/-3000 mA, 10 %).
 * Static storage; any thread. */
const PowerBatCalibration* power_get_crude_calibration(void);

/**
 * Decodes and checks a header. Logs (tag "PowerSoc", error level, `path` in the text) and
 * returns false for a short header, another signature or version, and for point counts that no
 * lookup can use: fewer than 4 points, no curves, a current range of 0, or curves larger than
 * POWER_BAT_CAL_MAX_CURVE_BYTES. `size` is how many header bytes are available.
 */
bool power_bat_cal_parse_header(const char* path, const uint8_t* data, size_t size, PowerBatCalHeader* header);

/** Bytes of the curves a checked header declares. */
size_t power_bat_cal_curve_bytes(const PowerBatCalHeader* header);

/**
 * A calibration from a whole file's bytes (header, curves, anything after is ignored). Returns a
 * heap copy (free with power_bat_cal_free) or NULL after logging why, as
 * power_bat_cal_parse_header does, plus "Incomplete curves: %s". Logs the "Loaded cal" line on
 * success. Any thread.
 */
PowerBatCalibration* power_bat_cal_parse(const char* path, const uint8_t* data, size_t size);

/** A calibration built from a checked header and its whole curve block (copied); logs the
 * "Loaded cal" line. Never NULL. */
PowerBatCalibration* power_bat_cal_from_curves(const PowerBatCalHeader* header, const uint8_t* curves);

/**
 * Loads the calibration file at `path` through storage (opens the record "storage" for the
 * call). NULL after logging why when the file cannot be opened or is refused; the file is closed
 * in every case. Blocks on storage; thread context.
 */
PowerBatCalibration* power_load_bat_calibration(const char* path);

/** Frees a loaded calibration; the built-in one and NULL are left alone. */
void power_bat_cal_free(PowerBatCalibration* calibration);

/** Details of one lookup, for tests and the trace line. */
typedef struct {
    uint8_t charge;     /* percent */
    int32_t voltage;    /* mV, after the charging adjustment */
    int32_t band;       /* after clamping */
    bool out_of_range;  /* the band was clamped */
    int32_t difference; /* mV between the voltage and the chosen point */
} PowerBatLookup;

/**
 * The charge in percent for a battery voltage (mV) and current (mA, positive while charging):
 * the nearest point of the current's band (the first of equally near points), as a whole
 * percent, without interpolation. Logs one trace line. `details` may be NULL. Any thread.
 */
uint8_t power_get_battery_charge_ex(
    const PowerBatCalibration* calibration, uint16_t voltage, int16_t current, PowerBatLookup* details);
uint8_t power_get_battery_charge(const PowerBatCalibration* calibration, uint16_t voltage, int16_t current);

#ifdef __cplusplus
}
#endif
