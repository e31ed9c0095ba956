// The saved network in "/data/settings.json" (version 1).

#include "wifi.h"

#include <setting_provider.h>

#include <cstddef>
#include <cstdio>

namespace {

// The names in the tables below are the keys and values of this file. Changing one makes files
// that are already saved unreadable in that place.
constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

bool always_valid(const SettingProviderSetting*, const void*) {
    return true;
}

bool ipv4_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    const auto* address = static_cast<const WifiIpv4*>(value);
    vexo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1], address->bytes[2],
                       address->bytes[3]);
    return true;
}

bool ipv4_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    unsigned parts[4];
    if(std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
        return false;
    }
    WifiIpv4 address{};
    for(int i = 0; i < 4; ++i) {
        if(parts[i] > 255) {
            return false;
        }
        address.bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    *static_cast<WifiIpv4*>(value) = address;
    return true;
}

bool ipv6_serialize(const SettingProviderSetting*, const void*, VexoString* out) {
    vexo_string_set_str(out, "not implemented");
    return true;
}

// Any text is accepted and leaves the value as it was.
bool ipv6_deserialize(const SettingProviderSetting*, const char*, void*) {
    return true;
}

const WifiIpv4 kIpv4Zero{};
const WifiIpv6 kIpv6Zero{};

const SettingProviderStringInterface kSsid = {nullptr, "", WIFI_SSID_SIZE};
const SettingProviderStringInterface kPassphrase = {nullptr, "", WIFI_PASSPHRASE_SIZE};
// The count in kSecurity is written by hand, so a new name here also needs the 8 raised.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
                                      "unsupported"};
const WifiSecurityMode kSecurityDefault = WifiSecurityModeOpen;
const SettingProviderEnumInterface kSecurity = {kSecurityNames, 8, sizeof(WifiSecurityMode), &kSecurityDefault};
const char* const kManagementNames[] = {"static", "dhcp"};
// Settings that do not name a management use DHCP, which needs no addresses from the user.
const WifiIpManagement kManagementDefault = WifiIpManagementDynamic;
const SettingProviderEnumInterface kManagement = {kManagementNames, 2, sizeof(WifiIpManagement), &kManagementDefault};
const char* const kTypeNames[] = {"v4", "v6"};
const WifiIpType kTypeDefault = WifiIpTypeV4;
const SettingProviderEnumInterface kType = {kTypeNames, 2, sizeof(WifiIpType), &kTypeDefault};
// One description serves address, mask and gateway; each entry brings its own offset. The size
// tells the provider how many bytes of the value belong to it.
const SettingProviderCustomInterface kIpv4 = {always_valid, ipv4_serialize, ipv4_deserialize, &kIpv4Zero,
                                              sizeof(WifiIpv4)};
const SettingProviderCustomInterface kIpv6 = {always_valid, ipv6_serialize, ipv6_deserialize, &kIpv6Zero, sizeof(WifiIpv6)};

// Fields are found by offsetof, so members of the struct may be moved without touching the file's
// form. The names are what ties a saved value to its field.
const SettingProviderSetting kCredentials[] = {
    {"ssid", &kSsid, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &kPassphrase, nullptr, offsetof(WifiCredentials, passphrase), SettingProviderSettingTypeString},
    {"security", &kSecurity, nullptr, offsetof(WifiCredentials, security_mode), SettingProviderSettingTypeEnum},
};
// The number is the length of the array before it and has to follow when an entry is added or
// removed; the same holds for each struct interface below.
const SettingProviderStructInterface kCredentialsInterface = {nullptr, kCredentials, 3};

const SettingProviderSetting kIpv4Settings[] = {
    {"address", &kIpv4, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &kIpv4, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv4, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv4Interface = {nullptr, kIpv4Settings, 3};

const SettingProviderSetting kIpv6Settings[] = {
    {"local", &kIpv6, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &kIpv6, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv6, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv6Interface = {nullptr, kIpv6Settings, 3};

// Offsets count from the struct of their own level and add up on the way down: the IPv4 gateway
// lies at the offset of `ip_config`, plus that of `ip4`, plus that of `gateway`.
const SettingProviderSetting kIpConfig[] = {
    {"management", &kManagement, nullptr, offsetof(WifiIpConfig, mgmt), SettingProviderSettingTypeEnum},
    {"type", &kType, nullptr, offsetof(WifiIpConfig, type), SettingProviderSettingTypeEnum},
    {"ipv4", &kIpv4Interface, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStruct},
    {"ipv6", &kIpv6Interface, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kIpConfigInterface = {nullptr, kIpConfig, 4};

// These offsets are taken from WifiSettingsV1, while the functions below pass a WifiSettings. Both
// must therefore have the same layout.
const SettingProviderSetting kValues[] = {
    {"credentials", &kCredentialsInterface, nullptr, offsetof(WifiSettingsV1, credentials),
     SettingProviderSettingTypeStruct},
    {"ip_config", &kIpConfigInterface, nullptr, offsetof(WifiSettingsV1, ip_config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kRootInterface = {nullptr, kValues, 2};

} // namespace

extern "C" {

// The root has no name and offset 0, as it stands for the whole settings object and not for a
// field in it.
const SettingProviderSetting wifi_v1_settings_root = {nullptr, &kRootInterface, nullptr, 0,
                                                      SettingProviderSettingTypeStruct};

// Each of the three functions makes a provider for one operation and frees it before returning, so
// nothing is kept between calls. The result is held in a local because the provider is gone by the
// time it is returned.
bool wifi_settings_load(WifiSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool loaded = setting_provider_load(provider, &wifi_v1_settings_root, settings);
    setting_provider_free(provider);
    return loaded;
}

// The Wi-Fi service calls this on its own thread after a Connect has its IP configuration, before
// the waiting caller is told.
bool wifi_settings_save(const WifiSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &wifi_v1_settings_root, settings);
    setting_provider_free(provider);
    return saved;
}

// `settings` may be null for a caller that only wants the saved network gone, as Forget does. The
// provider is then given a scratch object to work on, which is thrown away.
bool wifi_settings_reset(WifiSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    WifiSettings scratch{};
    const bool reset = setting_provider_reset(provider, &wifi_v1_settings_root, settings != nullptr ? settings : &scratch);
    setting_provider_free(provider);
    return reset;
}

} // extern "C"
