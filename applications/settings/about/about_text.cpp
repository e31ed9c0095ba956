// Texts with inline colour marks: "#888888 Caption#" is grey, so a "#" of the device's own name
// is doubled to be shown as itself. Every caption is closed, also one that ends its line: a colour
// runs on over line breaks up to its closing mark. The labels are as wide as their text, so their
// lines break only at line breaks and no wrap can move a closing mark onto the next line.

#include "about_private.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned kApiMajor = 19;
constexpr unsigned kApiMinor = 0;
constexpr unsigned kApiPatch = 0;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...) {
    char buffer[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '#') {
            out += '#';
        }
    }
    return out;
}

} // namespace

std::string about_general_text(const AboutGeneralInfo& info) {
    std::string serial;
    for (size_t i = 0; i < info.uid_size; ++i) {
        serial += format("%02x", info.uid[i]);
        if (i == 8 && i + 1 < info.uid_size) {
            serial += '\n';
        }
    }
    std::string text = format("#888888 Name:# %s\n", escaped(info.name).c_str());
    text += format("#888888 Serial number:#\n%s\n", serial.c_str());
    const std::string hardware =
        format("%u.F%uB%uC%u", info.hw_version, info.hw_target, info.hw_body, info.hw_connect);
    text += format("#888888 Hardware version:#\n%s\n", hardware.c_str());
    if (!info.wifi_mac.empty()) {
        text += format("#888888 Mac address [Wi-Fi]:#\n%s\n", info.wifi_mac.c_str());
    }
    if (!info.ble_mac.empty()) {
        text += format("#888888 Mac address [BLE]:#\n%s\n", info.ble_mac.c_str());
    }
    std::string usb = format("%02x", info.usb_mac[0]);
    for (size_t i = 1; i < 6; ++i) {
        usb += format(":%02x", info.usb_mac[i]);
    }
    text += format("#888888 Mac address [USB]:#\n%s\n", usb.c_str());
    text += format("#888888 Front display:#\n%dx%d (LED)\n", 72, 16);
    text += format("#888888 Back display:#\n%dx%d (OLED)\n", 160, 80);
    return text;
}

std::string about_firmware_text(const AboutFirmwareInfo& info) {
    // Counted in 64 bits: a 32-bit count of milliseconds starts again after 49.7 days.
    const uint64_t minutes = info.uptime_ms / 60000u;
    std::string text = format("#888888 Version:# %s\n", info.version);
    text += format("#888888 Branch:#\n%s\n", info.branch);
    text += format("#888888 Commit hash:#\n%s\n", info.hash);
    text += format("#888888 API version:# %u.%u.%u\n", kApiMajor, kApiMinor, kApiPatch);
    text += format("#888888 Build date:#\n%s\n", info.build_date);
    text += format("#888888 Uptime:# %" PRIu64 "d %02" PRIu64 "h %02" PRIu64 "m\n", minutes / (60 * 24),
                   minutes / 60 % 24, minutes % 60);
    return text;
}
