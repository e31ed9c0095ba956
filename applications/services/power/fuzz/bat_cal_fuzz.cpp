// libFuzzer target for the battery calibration file: whatever the file holds, loading it (from
// the card through storage, and from its bytes) must neither crash nor read past it, both ways
// must agree, and a table that loads must give a charge of 0..100 % for every voltage and current
// the charger can report.
//
// Input: the file's bytes.

#include "power_gauge.h"

#include <toolbox/fuzz/fuzz_card.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPath = "/bkp/recovery/resources/power/factory.bat_cal";

void check(bool condition) {
    if(!condition) {
        std::abort();
    }
}

bool same(const PowerBatCalibration* a, const PowerBatCalibration* b) {
    return a->percent_points == b->percent_points && a->current_points == b->current_points &&
           a->current_range == b->current_range && a->tolerance == b->tolerance &&
           std::memcmp(a->curves, b->curves, size_t{a->current_points} * (a->percent_points + 4u)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_card_clear();
    fuzz_card_put(kPath, data, size);
    PowerBatCalibration* loaded = power_load_bat_calibration(kPath);
    // An exact-size copy, so that any read past the file's end is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    std::memcpy(bytes, data, size);
    PowerBatCalibration* parsed = power_bat_cal_parse(kPath, bytes, size);
    std::free(bytes);
    check((loaded == nullptr) == (parsed == nullptr));
    if(parsed != nullptr) {
        check(same(loaded, parsed));
        for(int32_t voltage = 0; voltage <= 0xFFFF; voltage += 2731) {
            for(int32_t current : {-32768, -5000, -3000, -1, 0, 1, 2, 1499, 3000, 32767}) {
                const uint8_t charge =
                    power_get_battery_charge(parsed, static_cast<uint16_t>(voltage), static_cast<int16_t>(current));
                check(charge <= 100);
            }
        }
    }
    power_bat_cal_free(loaded);
    power_bat_cal_free(parsed);
    return 0;
}
