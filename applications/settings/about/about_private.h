#pragma once

// The texts of the General and Firmware pages, built from what the device reports, apart from
// where the values come from so that the forms can be checked on their own.

#include <cstddef>
#include <cstdint>
#include <string>

struct AboutGeneralInfo {
    std::string name;
    const uint8_t* uid;
    size_t uid_size;
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
    // Empty when the co-processor has not told them.
    std::string wifi_mac;
    std::string ble_mac;
    const uint8_t* usb_mac; // 6 bytes
};

struct AboutFirmwareInfo {
    const char* version;
    const char* branch;
    const char* hash;
    const char* build_date;
    uint64_t uptime_ms;
};

std::string about_general_text(const AboutGeneralInfo& info);
std::string about_firmware_text(const AboutFirmwareInfo& info);
