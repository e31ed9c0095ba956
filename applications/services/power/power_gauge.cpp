/*
 * Estimates the battery's charge from one voltage and current reading with a table of discharge
 * curves, one curve per current band. A calibration image is checked header first, then its curves
 * are copied to the heap and wrapped in a PowerBatCalibration. The lookup picks the curve for the
 * current, decodes it point by point and takes the point nearest the voltage. It repeats none of
 * the header checks, so a table must have passed them before it is used. No state is kept between
 * lookups; smoothing is left to the caller.
 */
#include "power_gauge.h"

#include <core/log.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "PowerSoc";
constexpr uint8_t kVersion = 0;
// Below this the current counts as no current at all (the charger's reading jitters).
constexpr int32_t kChargingThresholdMa = 1;
// The voltage under charge sits above the resting curve by roughly this much.
constexpr int32_t kChargingOffsetMv = 10;

// Little-endian, put together byte by byte, so the address need not be even.
uint16_t read16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

// Fills `header` before judging it: after a refusal it holds the rejected values, except when the
// data is too short, which leaves it untouched. The version is byte 7, followed by four 16-bit
// fields at 8, 10, 12 and 14.
extern "C" bool power_bat_cal_parse_header(
    const char* path, const uint8_t* data, size_t size, PowerBatCalHeader* header) {
    if(size < POWER_BAT_CAL_HEADER_SIZE) {
        VEXO_LOG_E(kTag, "Incomplete header: %s", path);
        return false;
    }
    memcpy(header->signature, data, sizeof(header->signature));
    header->version = data[7];
    header->tolerance = read16(data + 8);
    header->current_range = read16(data + 10);
    header->percent_points = read16(data + 12);
    header->current_points = read16(data + 14);
    if(memcmp(header->signature, POWER_BAT_CAL_SIGNATURE, sizeof(header->signature)) != 0) {
        VEXO_LOG_E(kTag, "Signature mismatch: %s", path);
        return false;
    }
    if(header->version != kVersion) {
        VEXO_LOG_E(kTag, "Unsupported version: %s declares %hhu, we only support %d", path, header->version, kVersion);
        return false;
    }
    // A table that the lookup cannot walk (no curves, curves too short for their own encoding,
    // no current range to divide by) or that would not fit the heap is refused here rather than
    // failing later on every tick.
    if(header->percent_points < 4 || header->current_points == 0 || header->current_range == 0) {
        VEXO_LOG_E(kTag, "Unusable table: %s declares %hu points, %hu curves, %hu mA", path, header->percent_points,
            header->current_points, header->current_range);
        return false;
    }
    if(power_bat_cal_curve_bytes(header) > POWER_BAT_CAL_MAX_CURVE_BYTES) {
        VEXO_LOG_E(kTag, "Table too large: %s declares %hu points, %hu curves", path, header->percent_points,
            header->current_points);
        return false;
    }
    return true;
}

// The first two and last two points of a curve take two bytes each, the ones between take one:
// (points - 4) + 8 = points + 4. With 101 points and 21 curves that is 21 * 105 = 2205 bytes.
extern "C" size_t power_bat_cal_curve_bytes(const PowerBatCalHeader* header) {
    return static_cast<size_t>(header->current_points) * (static_cast<size_t>(header->percent_points) + 4);
}

// Expects a header that passed power_bat_cal_parse_header, since the log line divides by its
// counts. The curves are copied, so the caller may release its buffer afterwards; the result goes
// back through power_bat_cal_free.
extern "C" PowerBatCalibration* power_bat_cal_from_curves(const PowerBatCalHeader* header, const uint8_t* curves) {
    const size_t bytes = power_bat_cal_curve_bytes(header);
    auto* copy = static_cast<uint8_t*>(malloc(bytes));
    memcpy(copy, curves, bytes);
    auto* calibration = static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration)));
    calibration->curves = copy;
    calibration->percent_points = header->percent_points;
    calibration->current_points = header->current_points;
    calibration->current_range = header->current_range;
    calibration->tolerance = header->tolerance;
    calibration->is_in_flash = false;
    const auto range = static_cast<int16_t>(header->current_range);
    VEXO_LOG_I(kTag, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%", range, range,
        static_cast<int16_t>(2 * header->current_range / header->current_points),
        static_cast<int16_t>(100 / header->percent_points), static_cast<int16_t>(header->tolerance));
    return calibration;
}

extern "C" PowerBatCalibration* power_bat_cal_parse(const char* path, const uint8_t* data, size_t size) {
    PowerBatCalHeader header;
    if(!power_bat_cal_parse_header(path, data, size, &header)) {
        return nullptr;
    }
    // The subtraction cannot wrap, because the header check has already refused data shorter than
    // a header. Extra bytes after the curves are ignored.
    if(size - POWER_BAT_CAL_HEADER_SIZE < power_bat_cal_curve_bytes(&header)) {
        VEXO_LOG_E(kTag, "Incomplete curves: %s", path);
        return nullptr;
    }
    return power_bat_cal_from_curves(&header, data + POWER_BAT_CAL_HEADER_SIZE);
}

extern "C" void power_bat_cal_free(PowerBatCalibration* calibration) {
    // A table in flash did not come from malloc and must not reach free.
    if(calibration == nullptr || calibration->is_in_flash) {
        return;
    }
    free(const_cast<uint8_t*>(calibration->curves));
    free(calibration);
}

extern "C" uint8_t power_get_battery_charge_ex(
    const PowerBatCalibration* calibration, uint16_t voltage, int16_t current, PowerBatLookup* details) {
    // Signed and wider than the reading, so taking the offset from a voltage below 10 mV goes
    // negative instead of wrapping to a huge value.
    int32_t wanted = voltage;
    if(current > kChargingThresholdMa) {
        wanted -= kChargingOffsetMv;
    }

    const int32_t bands = calibration->current_points;
    const int32_t half = bands / 2;
    // Zero current falls on the middle curve and the full range on the outer ones. With 21 curves
    // and a range of 2000 mA, -1000 mA gives 10 - 5 = 5 and 2000 mA gives 20; 2200 mA gives 21,
    // which is held at 20 and marked out of range.
    const double position = half + static_cast<double>(current) / calibration->current_range * half;
    int32_t band = static_cast<int32_t>(std::round(position));
    bool out_of_range = false;
    if(band < 0) {
        band = 0;
        out_of_range = true;
    } else if(band >= bands) {
        band = bands - 1;
        out_of_range = true;
    }

    const size_t points = calibration->percent_points;
    const uint8_t* curve = calibration->curves + static_cast<size_t>(band) * (points + 4);
    // Carries the decoded voltage from one pass to the next, because the middle points are stored
    // as differences. The loop must therefore start at 0 and skip no point.
    int32_t point = 0;
    size_t best_index = 0;
    int32_t best_difference = 0;
    for(size_t i = 0; i < points; i++) {
        if(i < 2) {
            point = read16(curve + 2 * i);
        } else if(i + 2 < points) {
            // A signed step from the previous point. Two bytes are added to the index because the
            // first two points fill bytes 0 to 3, so point 2 sits in byte 4.
            point += static_cast<int8_t>(curve[i + 2]);
        } else {
            // The last two points are absolute again, so they may jump further than a signed byte
            // allows. With 101 points they start at bytes 101 and 103.
            point = read16(curve + points + 2 * (i - (points - 2)));
        }
        const int32_t difference = std::abs(point - wanted);
        // The strict comparison keeps the earlier point, and so the lower charge, when two are
        // equally near.
        if(i == 0 || difference < best_difference) {
            best_index = i;
            best_difference = difference;
        }
    }

    // Index 0 is 0 percent and the last index 100, with fractions cut off: point 13 of 21 is 1300
    // / 20 = 65.
    const auto charge = static_cast<uint8_t>(best_index * 100 / (points - 1));
    // Used only for the trace: 50 percent with a tolerance of 5 shows as 47..52.
    const long low = static_cast<long>(charge) * (100 - calibration->tolerance) / 100;
    const long high = static_cast<long>(charge) * (100 + calibration->tolerance) / 100;
    VEXO_LOG_T(kTag, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%ld", static_cast<long>(wanted),
        static_cast<long>(current), static_cast<long>(charge), low, high, static_cast<long>(band),
        out_of_range ? " (out of range)" : "", static_cast<long>(best_difference));
    if(details != nullptr) {
        *details = {charge, wanted, band, out_of_range, best_difference};
    }
    return charge;
}

extern "C" uint8_t power_get_battery_charge(
    const PowerBatCalibration* calibration, uint16_t voltage, int16_t current) {
    return power_get_battery_charge_ex(calibration, voltage, current, nullptr);
}
