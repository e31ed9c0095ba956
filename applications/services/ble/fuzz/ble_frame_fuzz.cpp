// Frames from the co-processor: whatever the bytes, the checks never read outside them, and what
// they pass walks without leaving its data.

#include "ble_private.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> frame(data, size);
    BleFrameHeader header{};
    const char* why = nullptr;
    if (!ble_frame_check(frame, &header, &why)) {
        return 0;
    }
    const auto payload = frame.subspan(sizeof header);
    if (header.source == BleIntercomFrameSourceService && ble_service_data_check(payload, &why)) {
        size_t total = 0;
        ble_service_data_for_each(payload, [&](const BleRecordView& record) {
            for (uint8_t byte : record.value) {
                total += byte;
            }
        });
        (void)total;
    }
    return 0;
}
