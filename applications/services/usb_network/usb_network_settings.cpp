// The link's address, mask and gateway, kept in the service's settings file.

#include "usb_network_private.h"

#include <setting_provider.h>

#include <core/string.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPath = "/data/settings.json";
constexpr int32_t kVersion = 1;

bool serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    uint8_t b[4];
    std::memcpy(b, value, 4);
    vexo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", b[0], b[1], b[2], b[3]);
    return true;
}

// Parses into a local first, so text that is refused leaves the setting's value untouched.
bool deserialize(const SettingProviderSetting*, const char* text, void* value) {
    uint32_t address = 0;
    if(!usb_network_parse_address(text, &address)) {
        return false;
    }
    std::memcpy(value, &address, 4);
    return true;
}

// Defaults as bytes in the order the fields hold them in memory, whatever the CPU's byte order.
const uint8_t kAddress[4] = {10, 0, 4, 20};
const uint8_t kNetmask[4] = {255, 255, 255, 0};
const uint8_t kGateway[4] = {0, 0, 0, 0};

const SettingProviderCustomInterface kAddressInterface = {nullptr, serialize, deserialize, kAddress, 4};
const SettingProviderCustomInterface kNetmaskInterface = {nullptr, serialize, deserialize, kNetmask, 4};
const SettingProviderCustomInterface kGatewayInterface = {nullptr, serialize, deserialize, kGateway, 4};

// Offsets count from the start of UsbNetworkSettingsV1; this works because both enclosing levels,
// "ip_config" and the root, sit at offset 0.
const SettingProviderSetting kIpMembers[] = {
    {"address", &kAddressInterface, nullptr, offsetof(UsbNetworkSettingsV1, address), SettingProviderSettingTypeCustom},
    {"netmask", &kNetmaskInterface, nullptr, offsetof(UsbNetworkSettingsV1, netmask), SettingProviderSettingTypeCustom},
    {"gateway", &kGatewayInterface, nullptr, offsetof(UsbNetworkSettingsV1, gateway), SettingProviderSettingTypeCustom},
};
// The 3 is the length of kIpMembers and has to change with it.
const SettingProviderStructInterface kIpInterface = {nullptr, kIpMembers, 3};
const SettingProviderSetting kRootMembers[] = {
    {"ip_config", &kIpInterface, nullptr, 0, SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kRootInterface = {nullptr, kRootMembers, 1};
const SettingProviderSetting kRoot = {nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

bool usb_network_parse_address(const char* text, uint32_t* address) {
    // Wider than a byte so that 256 is seen and refused below instead of wrapping to 0.
    unsigned long parts[4];
    int used = 0;
    if(text == nullptr || std::sscanf(text, "%lu.%lu.%lu.%lu%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4
       || text[used] != '\0') {
        return false;
    }
    uint8_t bytes[4];
    for(int i = 0; i < 4; ++i) {
        if(parts[i] > 255) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    // Reached only when all four numbers fit, so a failed call never changes *address.
    std::memcpy(address, bytes, 4);
    return true;
}

// The provider lives only for this call; the result stays in the caller's struct.
void usb_network_settings_load(UsbNetworkSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, settings);
    setting_provider_free(provider);
}
