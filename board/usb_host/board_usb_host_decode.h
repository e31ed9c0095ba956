#pragma once

// The descriptors a host read, decoded into the "usb_host" command's reply. Pure.

#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board_usb_host {

using Bytes = std::vector<uint8_t>;

struct Read {
    Bytes device;
    Bytes configuration;
    std::map<uint8_t, std::string> strings; // index -> text (UTF-16 as read, non-ASCII as '?')
    Bytes bos;
    Bytes url;   // the WebUSB URL descriptor
    Bytes ms_os; // the Microsoft OS 2.0 descriptor set
};

// A string descriptor's text.
std::string string_text(const Bytes& descriptor);
// The string index of the MAC address in the configuration's Ethernet networking descriptor, 0
// when there is none.
uint8_t mac_string_index(const Bytes& configuration);
// The vendor codes the BOS names: WebUSB's (with its landing page) and Microsoft OS 2.0's (with
// the set's length); 0 when absent.
struct VendorCodes {
    uint8_t webusb = 0, landing_page = 0, ms_os = 0;
    uint16_t ms_os_length = 0;
};
VendorCodes vendor_codes(const Bytes& bos);

// Adds "device", "configuration", "strings", "bos", "url" and "ms_os" to `reply`.
void describe(const Read& read, cJSON* reply);

} // namespace board_usb_host
