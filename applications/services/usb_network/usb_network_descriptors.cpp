// What the device says about itself on the bus: a CDC-NCM network adapter with an interface
// association, its strings, and the platform capabilities that let browsers (WebUSB) and
// Windows (Microsoft OS 2.0: the in-box NCM driver) take it without a driver of their own.

#include "usb_network_private.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Ours: the pid.codes vendor id with a product id from its range for private and test use.
constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x000a;
// The two vendor codes are the device's own choice: the BOS tells the host which request code to
// use for each capability, and vendor() compares with the same constants.
constexpr uint8_t kVendorCodeWebUsb = 1;
constexpr uint8_t kVendorCodeMsOs = 2;
constexpr uint16_t kMsOsDescriptorIndex = 7;
constexpr uint16_t kWebUsbGetUrl = 2;
constexpr uint8_t kLandingPage = 1;
// Without a scheme: url() sends that as a byte of its own.
constexpr const char* kLandingUrl = "kuvobar.local";
// The interface GUID Windows files the device under; ours.
constexpr const char* kInterfaceGuid = "{4B56A7E2-3D1F-4C8A-9E65-21B0C4D7F013}";
// The sum of the descriptors in configuration(): 9+8+9+5+5+13+6+7+9+9+7+7. It is written as the
// low byte of the total length with a fixed 0 above it, so it must stay below 256. Too few bytes
// in the list would be filled up with zeros without a compile error.
constexpr size_t kConfigurationSize = 94;
// Headers of 10, 8 and 8 bytes, the compatible id's 20 and the registry property's 132. It is not
// computed from the data: another GUID length or property name needs a new value here. It too is
// sent as one byte with a 0 above it.
constexpr size_t kMsOsSetSize = 178;

// Class 0xef/2/1 tells the host to look for the interface association. Strings 1, 2 and 3 are
// manufacturer, product and serial number, and the last byte counts one configuration.
const uint8_t kDevice[18] = {18,   1,    0x10, 0x02, 0xef, 0x02, 0x01, 64, kVendorId & 0xff, kVendorId >> 8,
                             kProductId & 0xff, kProductId >> 8, 0x01, 0x01, 1, 2, 3, 1};

// Only the bulk endpoints' packet size differs between the speeds; 512 goes out as 0x00, 0x02.
// Interface 1 has no endpoints in alternate 0, so frames can flow only after the host selects
// alternate 1.
std::array<uint8_t, kConfigurationSize> configuration(uint16_t bulk_size) {
    const uint8_t lo = bulk_size & 0xff, hi = static_cast<uint8_t>(bulk_size >> 8);
    return {
        9, 2, kConfigurationSize, 0, 2, 1, 0, 0x80, 250,             // bus powered, 500 mA
        8, 0x0b, 0, 2, 0x02, 0x0d, 0, 0,                              // association: interfaces 0-1, CDC NCM
        9, 4, 0, 0, 1, 0x02, 0x0d, 0, 4,                              // interface 0: communication, string 4
        5, 0x24, 0x00, 0x10, 0x01,                                    // CDC header 1.10
        5, 0x24, 0x06, 0, 1,                                          // union: master 0, slave 1
        13, 0x24, 0x0f, 5, 0, 0, 0, 0, 0xea, 0x05, 0, 0, 0,           // Ethernet: MAC string 5, segment 1514
        6, 0x24, 0x1a, 0x00, 0x01, 0,                                 // NCM 1.00, no capabilities
        7, 5, 0x81, 0x03, 64, 0, 50,                                  // notifications: interrupt IN
        9, 4, 1, 0, 0, 0x0a, 0, 0x01, 0,                              // interface 1, alternate 0: no endpoints
        9, 4, 1, 1, 2, 0x0a, 0, 0x01, 0,                              // interface 1, alternate 1
        7, 5, 0x82, 0x02, lo, hi, 0,                                  // bulk IN
        7, 5, 0x02, 0x02, lo, hi, 0,                                  // bulk OUT
    };
}

const std::array<uint8_t, kConfigurationSize> kFullSpeed = configuration(64);
const std::array<uint8_t, kConfigurationSize> kHighSpeed = configuration(512);

constexpr uint8_t kBosSize = 5 + 24 + 28;
// The first three groups of each UUID are stored little-endian and the last eight bytes in written
// order: 3408B638 becomes 38 b6 08 34.
const uint8_t kBos[kBosSize] = {
    5, 15, kBosSize, 0, 2,
    // WebUSB platform capability {3408B638-09A9-47A0-8BFD-A0768815B665}: version 1.00.
    24, 16, 5, 0, 0x38, 0xb6, 0x08, 0x34, 0xa9, 0x09, 0xa0, 0x47, 0x8b, 0xfd, 0xa0, 0x76, 0x88, 0x15, 0xb6, 0x65,
    0x00, 0x01, kVendorCodeWebUsb, kLandingPage,
    // Microsoft OS 2.0 platform capability {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}: Windows 8.1.
    28, 16, 5, 0, 0xdf, 0x60, 0xdd, 0xd8, 0x89, 0x45, 0xc7, 0x4c, 0x9c, 0xd2, 0x65, 0x9d, 0x9e, 0x64, 0x8a, 0x9f,
    0x00, 0x00, 0x03, 0x06, kMsOsSetSize, 0, kVendorCodeMsOs, 0};

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Widens each byte to one unit, which is right for ASCII only. The closing zero is written too and
// counts in the lengths: the 20 letters of "DeviceInterfaceGUIDs" make 42 bytes.
void put_utf16(std::vector<uint8_t>& out, const char* text) {
    for(const char* p = text; *p != 0; ++p) {
        put16(out, static_cast<uint8_t>(*p));
    }
    put16(out, 0);
}

std::vector<uint8_t> ms_os_set() {
    std::vector<uint8_t> property;
    put16(property, 0); // length, filled below
    put16(property, 4); // registry property
    put16(property, 7); // REG_MULTI_SZ
    put16(property, 42);
    put_utf16(property, "DeviceInterfaceGUIDs");
    // The GUID's 38 characters and their zero take 78 bytes, and the zero that ends the list takes
    // 2 more.
    put16(property, 80);
    put_utf16(property, kInterfaceGuid);
    put16(property, 0); // the list's end
    // The size is 132, which fits the low byte; the high byte keeps the 0 written above.
    property[0] = static_cast<uint8_t>(property.size());
    // Nested headers, each length counting itself and all that follows: the set has 178 bytes, the
    // configuration subset 168, the function subset (from interface 0) 160. The compatible id
    // "WINNCM" selects Windows' own NCM driver.
    std::vector<uint8_t> set = {10, 0, 0, 0, 0x00, 0x00, 0x03, 0x06, kMsOsSetSize, 0,
                                8,  0, 1, 0, 0,    0,    kMsOsSetSize - 10, 0,
                                8,  0, 2, 0, 0,    0,    kMsOsSetSize - 18, 0,
                                20, 0, 3, 0, 'W',  'I',  'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    set.insert(set.end(), property.begin(), property.end());
    return set;
}

// Built once at start-up and never changed, so vendor() can hand out pointers into it.
const std::vector<uint8_t> kMsOsSet = ms_os_set();

std::vector<uint8_t> url() {
    // The length counts this 3-byte header and the text without a closing zero: 3 + 13 = 16.
    std::vector<uint8_t> out = {static_cast<uint8_t>(3 + std::strlen(kLandingUrl)), 3, 0}; // http://
    out.insert(out.end(), kLandingUrl, kLandingUrl + std::strlen(kLandingUrl));
    return out;
}

const std::vector<uint8_t> kUrl = url();

// One row per string index used in the descriptors: 0 the languages, 1 to 3 the device's, 4 the
// interface's, 5 the MAC. A first unit of 0 marks a row not set yet.
struct Strings {
    std::array<std::array<uint16_t, USB_DEVICE_STRING_UNITS_MAX>, 6> table{};
};

Strings g_strings;

std::string hex(const uint8_t* bytes, size_t size, const char* format) {
    std::string out;
    // Room for two digits and the closing zero, so `format` must give two digits per byte. The
    // caller picks the case: lower for the serial number, upper for the MAC.
    char two[3];
    for(size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, format, bytes[i]);
        out += two;
    }
    return out;
}

// Answers by request code, value and index, the latter two little-endian in the setup packet.
// `size` is the whole answer's, whatever length the host asked for; false means the request is not
// one of these two.
bool vendor(const uint8_t setup[8], const uint8_t** data, uint16_t* size, void*) {
    const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    if(setup[1] == kVendorCodeWebUsb && index == kWebUsbGetUrl && value == kLandingPage) {
        *data = kUrl.data();
        *size = static_cast<uint16_t>(kUrl.size());
        return true;
    }
    if(setup[1] == kVendorCodeMsOs && index == kMsOsDescriptorIndex) {
        *data = kMsOsSet.data();
        *size = static_cast<uint16_t>(kMsOsSet.size());
        return true;
    }
    return false;
}

} // namespace

void usb_network_descriptors_set_identity(const UsbNetworkIdentity* identity) {
    // Length 4 and type 3 packed into one unit, then the only language, US English.
    g_strings.table[0] = {0x0304, 0x0409};
    usb_device_string_descriptor("Korvane", g_strings.table[1].data());
    usb_device_string_descriptor("KUVO Bar USB Ethernet", g_strings.table[2].data());
    usb_device_string_descriptor(hex(identity->uid, identity->uid_size, "%02x").c_str(), g_strings.table[3].data());
    usb_device_string_descriptor("Network Interface", g_strings.table[4].data());
    usb_device_string_descriptor(hex(identity->mac, 6, "%02X").c_str(), g_strings.table[5].data());
}

// The `event` callback is left for the service to set. The pointers handed out lead to static data
// and stay valid after the call.
UsbDeviceCallbacks usb_network_descriptor_callbacks() {
    UsbDeviceCallbacks callbacks{};
    callbacks.device = [](void*) { return kDevice; };
    callbacks.configuration = [](uint8_t index, bool high_speed, void*) -> const uint8_t* {
        return index == 0 ? (high_speed ? kHighSpeed.data() : kFullSpeed.data()) : nullptr;
    };
    callbacks.string = [](uint8_t index, uint16_t, void*) -> const uint16_t* {
        // The bound is tested before the row is read, so index 6 gives a null pointer. The
        // language id is ignored: each language gets the same strings.
        return index < g_strings.table.size() && g_strings.table[index][0] != 0 ? g_strings.table[index].data() : nullptr;
    };
    callbacks.bos = [](void*) { return kBos; };
    callbacks.vendor = vendor;
    return callbacks;
}
