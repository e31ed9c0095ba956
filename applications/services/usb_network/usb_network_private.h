#pragma once

// Shared by the service's files and its tests.

#include "usb_network.h"

#include <usb_device.h>

#include <cstdint>

constexpr const char* kUsbNetTag = "UsbNet";

// The settings file's value: addresses in network order.
struct UsbNetworkSettingsV1 {
    uint32_t address;
    uint32_t netmask;
    uint32_t gateway;
};

// "/data/settings.json" of "usb_srv", version 1; repaired values are written back.
void usb_network_settings_load(UsbNetworkSettingsV1* settings);
// "%hhu.%hhu.%hhu.%hhu" and back: exactly four numbers, each at most 255.
bool usb_network_parse_address(const char* text, uint32_t* address);

// What the device tells a host about itself.
struct UsbNetworkIdentity {
    uint8_t mac[6];    // the host's side (string 5); the device's own is this with bit 0 of byte 5 inverted
    uint8_t uid[12];
    size_t uid_size;
};

// The descriptors as the USB core asks for them, for `identity` (kept by the caller).
UsbDeviceCallbacks usb_network_descriptor_callbacks();
void usb_network_descriptors_set_identity(const UsbNetworkIdentity* identity);
