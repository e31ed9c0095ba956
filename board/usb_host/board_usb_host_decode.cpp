/*
 * Turns the raw descriptor bytes a host has read into JSON, and picks out of them the few values
 * the host needs to go on reading. During enumeration string_text(), mac_string_index() and
 * vendor_codes() each take one descriptor block; describe() later renders everything collected
 * through one add_ function per block. The blocks are chains of records that begin with their own
 * length, so the walks step by that length and stop at one too small to be a record. Nothing is
 * kept between calls.
 */
#include "board_usb_host_decode.h"

#include <algorithm>
#include <cstdio>

namespace board_usb_host {
namespace {

// Reads a little-endian 16-bit value, as USB stores them: 10 02 gives 0x0210. Past the end of the
// bytes it gives 0.
uint16_t u16(const Bytes& b, size_t at) {
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

// `digits` is a minimum, filled with zeros: 0x1D6 with 4 digits gives "0x01D6".
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Binary-coded decimal reads correctly when printed as hex: 0x0210 gives "2.10", and 0x0100 gives
// "1.00".
std::string bcd(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", value >> 8, value & 0xff);
    return text;
}

// The first three groups of a GUID are stored little-endian and the last two in plain byte order,
// hence the swapped indexes: the bytes 38 B6 08 34 print as 3408B638. Too few bytes give an empty
// string, which matches none of the known identifiers.
std::string guid(const Bytes& b, size_t at) {
    if(at + 16 > b.size()) {
        return "";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[at + 3],
                  b[at + 2], b[at + 1], b[at], b[at + 5], b[at + 4], b[at + 7], b[at + 6], b[at + 8], b[at + 9],
                  b[at + 10], b[at + 11], b[at + 12], b[at + 13], b[at + 14], b[at + 15]);
    return text;
}

// Decodes the UTF-16LE units in [at, end), stopping earlier if the bytes run out; an odd last byte
// is dropped. Each unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string utf16(const Bytes& b, size_t at, size_t end) {
    std::string out;
    for(size_t i = at; i + 1 < end && i + 1 < b.size(); i += 2) {
        const uint16_t unit = u16(b, i);
        if(unit == 0) {
            out += '\n'; // the end of one item of a multi-string
            continue;
        }
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    // Drops the terminators at the end, so that a single string shows no newline and a
    // multi-string has them only between its items.
    while(!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

void add_device(const Bytes& d, cJSON* reply) {
    if(d.size() < 18) {
        return;
    }
    cJSON* device = cJSON_AddObjectToObject(reply, "device");
    cJSON_AddStringToObject(device, "usb", bcd(u16(d, 2)).c_str());
    // The class is in hex but the subclass and protocol are decimal, for example "0xEF/2/1".
    cJSON_AddStringToObject(device, "class", (hex(d[4], 2) + "/" + std::to_string(d[5]) + "/" + std::to_string(d[6])).c_str());
    cJSON_AddNumberToObject(device, "max_packet0", d[7]);
    cJSON_AddStringToObject(device, "vendor", hex(u16(d, 8), 4).c_str());
    cJSON_AddStringToObject(device, "product", hex(u16(d, 10), 4).c_str());
    cJSON_AddStringToObject(device, "release", bcd(u16(d, 12)).c_str());
    cJSON_AddNumberToObject(device, "configurations", d[17]);
}

void add_configuration(const Bytes& c, cJSON* reply) {
    if(c.size() < 9) {
        return;
    }
    cJSON* configuration = cJSON_AddObjectToObject(reply, "configuration");
    cJSON_AddNumberToObject(configuration, "total", u16(c, 2));
    cJSON_AddNumberToObject(configuration, "interfaces", c[4]);
    // Bit 6 of the attributes tells that the device has a power supply of its own.
    cJSON_AddBoolToObject(configuration, "self_powered", (c[7] & 0x40) != 0);
    // The descriptor counts in units of 2 mA, so 50 means 100 mA.
    cJSON_AddNumberToObject(configuration, "max_power_ma", c[8] * 2);
    cJSON* items = cJSON_AddArrayToObject(configuration, "descriptors");
    // Starts behind the configuration descriptor itself, whose length is its first byte. The list
    // is flat and keeps the device's order, so an endpoint belongs to the interface last seen
    // before it.
    for(size_t at = c[0]; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
        const uint8_t length = c[at];
        const uint8_t type = c[at + 1];
        // A descriptor cut off by the end of the data ends the list and is not shown.
        if(at + length > c.size()) {
            break;
        }
        cJSON* item = cJSON_CreateObject();
        switch(type) {
        case 11:
            cJSON_AddStringToObject(item, "type", "association");
            cJSON_AddNumberToObject(item, "first", c[at + 2]);
            cJSON_AddNumberToObject(item, "count", c[at + 3]);
            cJSON_AddStringToObject(item, "class", (hex(c[at + 4], 2) + "/" + hex(c[at + 5], 2)).c_str());
            break;
        case 4:
            cJSON_AddStringToObject(item, "type", "interface");
            cJSON_AddNumberToObject(item, "number", c[at + 2]);
            cJSON_AddNumberToObject(item, "alternate", c[at + 3]);
            cJSON_AddNumberToObject(item, "endpoints", c[at + 4]);
            cJSON_AddStringToObject(item, "class",
                                    (hex(c[at + 5], 2) + "/" + hex(c[at + 6], 2) + "/" + std::to_string(c[at + 7])).c_str());
            cJSON_AddNumberToObject(item, "string", c[at + 8]);
            break;
        case 5:
            cJSON_AddStringToObject(item, "type", "endpoint");
            cJSON_AddStringToObject(item, "address", hex(c[at + 2], 2).c_str());
            // The low two bits of the attributes are the transfer type: 0x03 is interrupt, and
            // 0x05 is isochronous because the higher bits are masked off.
            cJSON_AddStringToObject(item, "transfer",
                                    (const char*[]){"control", "isochronous", "bulk", "interrupt"}[c[at + 3] & 3]);
            cJSON_AddNumberToObject(item, "max_packet", u16(c, at + 4));
            break;
        // Class-specific interface descriptors. Their third byte, the subtype, tells which CDC
        // descriptor it is and so where its fields lie.
        case 0x24: {
            const uint8_t subtype = c[at + 2];
            cJSON_AddStringToObject(item, "type",
                                    subtype == 0x00   ? "cdc header"
                                    : subtype == 0x06 ? "cdc union"
                                    : subtype == 0x0f ? "cdc ethernet"
                                    : subtype == 0x1a ? "cdc ncm"
                                                      : "cdc");
            if(subtype == 0x00 || subtype == 0x1a) {
                cJSON_AddStringToObject(item, "version", bcd(u16(c, at + 3)).c_str());
            } else if(subtype == 0x06) {
                cJSON_AddNumberToObject(item, "master", c[at + 3]);
                cJSON_AddNumberToObject(item, "slave", c[at + 4]);
            } else if(subtype == 0x0f && length >= 13) {
                cJSON_AddNumberToObject(item, "mac_string", c[at + 3]);
                cJSON_AddNumberToObject(item, "max_segment", u16(c, at + 8));
                cJSON_AddNumberToObject(item, "multicast_filters", u16(c, at + 10));
            }
            break;
        }
        default:
            // For an unknown descriptor "type" is the number itself, not a name, so a reader of
            // the reply must expect both.
            cJSON_AddNumberToObject(item, "type", type);
        }
        cJSON_AddItemToArray(items, item);
    }
}

void add_bos(const Bytes& b, cJSON* reply) {
    if(b.size() < 5) {
        return;
    }
    cJSON* bos = cJSON_AddObjectToObject(reply, "bos");
    cJSON_AddNumberToObject(bos, "total", u16(b, 2));
    cJSON* capabilities = cJSON_AddArrayToObject(bos, "capabilities");
    // The third byte of a capability is its type, so a record needs at least 3 bytes.
    for(size_t at = b[0]; at + 3 <= b.size() && b[at] >= 3; at += b[at]) {
        cJSON* item = cJSON_CreateObject();
        // Type 5 is a platform capability, told apart by the 16-byte UUID at offset 4; its own
        // fields start at offset 20. A platform with an unknown UUID is listed by that UUID alone.
        if(b[at + 2] == 5 && at + 20 <= b.size()) {
            const std::string uuid = guid(b, at + 4);
            cJSON_AddStringToObject(item, "platform", uuid.c_str());
            if(uuid == "3408B638-09A9-47A0-8BFD-A0768815B665" && at + 24 <= b.size()) {
                cJSON_AddStringToObject(item, "type", "WebUSB");
                cJSON_AddStringToObject(item, "version", bcd(u16(b, at + 20)).c_str());
                cJSON_AddNumberToObject(item, "vendor_code", b[at + 22]);
                cJSON_AddNumberToObject(item, "landing_page", b[at + 23]);
            } else if(uuid == "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F" && at + 28 <= b.size()) {
                cJSON_AddStringToObject(item, "type", "Microsoft OS 2.0");
                char version[16];
                // The Windows version is a 32-bit value put together from two halves, low one
                // first: 00 00 03 06 gives 0x06030000.
                std::snprintf(version, sizeof version, "0x%08X", u16(b, at + 20) | (u16(b, at + 22) << 16));
                cJSON_AddStringToObject(item, "windows", version);
                cJSON_AddNumberToObject(item, "set_length", u16(b, at + 24));
                cJSON_AddNumberToObject(item, "vendor_code", b[at + 26]);
            }
        } else {
            cJSON_AddNumberToObject(item, "capability", b[at + 2]);
        }
        cJSON_AddItemToArray(capabilities, item);
    }
}

void add_ms_os(const Bytes& m, cJSON* reply) {
    if(m.size() < 10) {
        return;
    }
    cJSON* set = cJSON_AddObjectToObject(reply, "ms_os");
    cJSON_AddNumberToObject(set, "length", u16(m, 8));
    // The number of bytes actually received, to be compared with the "length" the set claims.
    cJSON_AddNumberToObject(set, "read", static_cast<double>(m.size()));
    // The lengths in this set are 16 bits wide. The header of a configuration or function subset
    // gives only its own size there, so the walk steps over the header and into the subset, and
    // finds nested descriptors without recursion.
    for(size_t at = 0; at + 4 <= m.size() && u16(m, at) >= 4; at += u16(m, at)) {
        const uint16_t type = u16(m, at + 2);
        if(type == 3 && at + 20 <= m.size()) {
            std::string id(reinterpret_cast<const char*>(&m[at + 4]), 8);
            // The ID is 8 bytes, padded with zeros; it is cut at the first one, or kept whole when
            // there is none.
            id.resize(id.find('\0') == std::string::npos ? id.size() : id.find('\0'));
            cJSON_AddStringToObject(set, "compatible_id", id.c_str());
        } else if(type == 4 && at + 10 <= m.size()) {
            const uint16_t name_length = u16(m, at + 6);
            // A registry property has its name at offset 8, then 2 bytes with the length of the
            // data, then the data. A name of 42 bytes puts that length at offset 50 and the data
            // at 52.
            const size_t data_at = at + 8 + name_length + 2;
            cJSON_AddStringToObject(set, "property", utf16(m, at + 8, at + 8 + name_length).c_str());
            cJSON_AddStringToObject(set, "value", utf16(m, data_at, data_at + u16(m, at + 8 + name_length)).c_str());
        }
    }
}

} // namespace

std::string string_text(const Bytes& descriptor) {
    // Skips the length and type bytes, and ends at the stated length or at the bytes received,
    // whichever comes first: 06 03 4F 00 4B 00 gives "OK".
    return descriptor.size() >= 2 ? utf16(descriptor, 2, std::min<size_t>(descriptor[0], descriptor.size())) : "";
}

uint8_t mac_string_index(const Bytes& c) {
    for(size_t at = 0; at + 4 <= c.size() && c[at] >= 2; at += c[at]) {
        // 0x24 with subtype 0x0F is the CDC Ethernet descriptor, which holds the string index in
        // its fourth byte. The first one found wins.
        if(c[at + 1] == 0x24 && c[at + 2] == 0x0f) {
            return c[at + 3];
        }
    }
    return 0;
}

VendorCodes vendor_codes(const Bytes& b) {
    VendorCodes codes;
    // An empty BOS, as before it has been read, ends the loop at once and leaves all codes 0.
    for(size_t at = b.empty() ? 0 : b[0]; at + 3 <= b.size() && b[at] >= 3; at += b[at]) {
        if(b[at + 2] != 5) {
            continue;
        }
        const std::string uuid = guid(b, at + 4);
        // The UUIDs and offsets are the same as in add_bos(), so a change to one belongs in the
        // other too. A capability too short for its fields leaves its codes at 0.
        if(uuid == "3408B638-09A9-47A0-8BFD-A0768815B665" && at + 24 <= b.size()) {
            codes.webusb = b[at + 22];
            codes.landing_page = b[at + 23];
        } else if(uuid == "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F" && at + 28 <= b.size()) {
            codes.ms_os = b[at + 26];
            codes.ms_os_length = u16(b, at + 24);
        }
    }
    return codes;
}

void describe(const Read& read, cJSON* reply) {
    add_device(read.device, reply);
    add_configuration(read.configuration, reply);
    // This object is there even with no strings read, while the other parts are left out when
    // their bytes are missing or too short.
    cJSON* strings = cJSON_AddObjectToObject(reply, "strings");
    for(const auto& [index, text] : read.strings) {
        cJSON_AddStringToObject(strings, std::to_string(index).c_str(), text.c_str());
    }
    add_bos(read.bos, reply);
    if(read.url.size() >= 3) {
        // The third byte stands for the start of the URL, which the device leaves out to save
        // space. With any value but 0 and 1 nothing is put in front, as the text then carries its
        // own scheme.
        const char* scheme = read.url[2] == 0 ? "http://" : read.url[2] == 1 ? "https://" : "";
        cJSON_AddStringToObject(reply, "url",
                                (scheme + std::string(read.url.begin() + 3, read.url.begin() + std::min<size_t>(read.url[0], read.url.size())))
                                    .c_str());
    }
    add_ms_os(read.ms_os, reply);
}

} // namespace board_usb_host
