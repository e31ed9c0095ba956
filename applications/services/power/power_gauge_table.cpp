// The built-in table. Measurements exist for every fifth band (-3000, -1500, 0, +1500, +3000 mA);
// the bands between are interpolated point by point, so a current between two measured ones
// reads from a curve between theirs rather than jumping at the measured band's edge.

#include "power_gauge.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Builds the whole built-in calibration at compile time, in the byte layout a calibration file
// uses, so lookups treat both alike. Each band's curve is copied or interpolated from the measured
// ones, packed into bytes and placed at its band's offset in one static table, which kCrude then
// describes. A step that cannot be packed stops the build.
constexpr size_t kPoints = 21;
constexpr size_t kBands = 21;
constexpr size_t kMeasuredStep = 5;
constexpr size_t kCurveBytes = kPoints + 4;

using Curve = std::array<uint16_t, kPoints>;

// Row r is band 5 * r, most negative current first. Within a row the voltages rise from empty to
// full.
constexpr std::array<Curve, 5> kMeasured = {{
    {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
        3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893},
    {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570,
        3619, 3662, 3709, 3750, 3802, 3852, 3892, 3916, 3937, 4063},
    {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
        3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173},
    {3227, 3498, 3568, 3617, 3664, 3708, 3744, 3779, 3814, 3853, 3892,
        3931, 3969, 3999, 4033, 4074, 4113, 4143, 4157, 4176, 4223},
    {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
        4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213},
}};

// Band 7 lies two fifths of the way from row 1 to row 2, so its point 0 is (2832 * 3 + 3026 * 2 +
// 2) / 5 = 2910 mV. The offset 0 branch also keeps band 20 from reading a row past the last.
constexpr Curve band_curve(size_t band) {
    const size_t lower = band / kMeasuredStep;
    const size_t offset = band % kMeasuredStep;
    Curve curve{};
    for(size_t i = 0; i < kPoints; i++) {
        if(offset == 0) {
            curve[i] = kMeasured[lower][i];
        } else {
            const uint32_t low = kMeasured[lower][i];
            const uint32_t high = kMeasured[lower + 1][i];
            // Nearest millivolt; every value is positive, so adding half rounds halves up.
            curve[i] = static_cast<uint16_t>(
                (low * (kMeasuredStep - offset) + high * offset + kMeasuredStep / 2) / kMeasuredStep);
        }
    }
    return curve;
}

// Packs 21 points into 25 bytes: 4 for the first two, 17 single-byte steps, 4 for the last two.
// The ends are stored whole because their jumps can be too big for a signed byte, such as 3026 to
// 3251 mV at zero current.
constexpr bool encode_curve(const Curve& curve, uint8_t* out) {
    auto put16 = [&](size_t at, uint16_t value) {
        out[at] = static_cast<uint8_t>(value & 0xFF);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    put16(0, curve[0]);
    put16(2, curve[1]);
    for(size_t i = 2; i + 2 < kPoints; i++) {
        const int step = static_cast<int>(curve[i]) - static_cast<int>(curve[i - 1]);
        if(step < -128 || step > 127) {
            return false;
        }
        out[i + 2] = static_cast<uint8_t>(static_cast<int8_t>(step));
    }
    put16(kPoints + 0, curve[kPoints - 2]);
    put16(kPoints + 2, curve[kPoints - 1]);
    return true;
}

struct Table {
    std::array<uint8_t, kBands * kCurveBytes> bytes{};
    bool steps_fit = true;
};

constexpr Table build_table() {
    Table table;
    for(size_t band = 0; band < kBands; band++) {
        // encode_curve stands left of the && so that it still runs for every band after one has
        // failed.
        table.steps_fit = encode_curve(band_curve(band), table.bytes.data() + band * kCurveBytes) && table.steps_fit;
    }
    return table;
}

constexpr Table kTable = build_table();
static_assert(kTable.steps_fit, "every inner step of the built-in curves fits a signed byte");

constexpr PowerBatCalibration kCrude = {
    .curves = kTable.bytes.data(),
    .percent_points = kPoints,
    .current_points = kBands,
    .current_range = 3000,
    .tolerance = 10,
    .is_in_flash = true,
};

} // namespace

extern "C" const PowerBatCalibration* power_get_crude_calibration(void) {
    return &kCrude;
}
