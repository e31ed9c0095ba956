// The board's factory battery calibration, which the power service loads from the backup partition
// at every start. The board's battery has no curves of its own (a scenario sets its voltage and
// charge), so its calibration holds the power service's built-in curves, in the file's layout:
// "zunbcal", version 0, tolerance, current range, points per curve, curves (little-endian), then
// the curves as the built-in table stores them.

#include <power_gauge.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s factory.bat_cal\n", argv[0]);
        return 2;
    }
    const PowerBatCalibration* table = power_get_crude_calibration();
    std::vector<uint8_t> bytes(POWER_BAT_CAL_SIGNATURE, POWER_BAT_CAL_SIGNATURE + std::strlen(POWER_BAT_CAL_SIGNATURE));
    bytes.push_back(0);
    for (uint16_t field : {table->tolerance, table->current_range, table->percent_points, table->current_points}) {
        bytes.push_back(static_cast<uint8_t>(field & 0xFF));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    const size_t curves = static_cast<size_t>(table->current_points) * (table->percent_points + 4u);
    bytes.insert(bytes.end(), table->curves, table->curves + curves);

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
