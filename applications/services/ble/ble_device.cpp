// What the service reads of the running device: the link, the device name, the power service,
// its own settings file and the device information.

#include "ble_private.h"

#include <core/record.h>
#include <device_name.h>
#include <power.h>
#include <setting_provider.h>
#include <vexo_hal_info.h>

#include <cstddef>

namespace {

// Connects the Bluetooth LE service to the running device by filling a BleEnvironment, the table
// of functions and channels through which the service reaches what lies outside it. ble_srv builds
// that table, allocates the service on its own thread and runs it forever. The table's context is
// the static Device, which the name and power functions cast back to reach their records. The
// enabled flag goes through a setting provider that is allocated and freed for each load or save.
constexpr const char* kSettingsPath = "/data/settings.json";
constexpr int kSettingsVersion = 1;

struct BleSettingsV1 {
    bool enabled;
};

const SettingProviderBoolInterface enabled_interface = {false};
const SettingProviderSetting ble_v1_settings[] = {
    {"enabled", &enabled_interface, nullptr, offsetof(BleSettingsV1, enabled), SettingProviderSettingTypeBool},
};
// The 1 is the number of entries in ble_v1_settings; a field added to BleSettingsV1 needs its own
// entry there and a higher count here.
const SettingProviderStructInterface ble_v1_interface = {nullptr, ble_v1_settings, 1};
const SettingProviderSetting ble_v1_root = {nullptr, &ble_v1_interface, nullptr, 0, SettingProviderSettingTypeStruct};

struct Device {
    DeviceName* device_name;
    Power* power;
};

void get_name(VexoString* name, void* context) {
    device_name_get(static_cast<Device*>(context)->device_name, name);
}

BlePowerReading get_power(void* context) {
    PowerInfo info{};
    power_get_info(static_cast<Device*>(context)->power, &info);
    return {info.charge, info.is_charging};
}

bool load_enabled(void*) {
    // Zeroed first, so enabled reads false if the load leaves it unwritten; the load's result is
    // not looked at.
    BleSettingsV1 settings{};
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, kSettingsVersion, nullptr, 0);
    setting_provider_load(provider, &ble_v1_root, &settings);
    setting_provider_free(provider);
    return settings.enabled;
}

void save_enabled(bool enabled, void*) {
    const BleSettingsV1 settings{enabled};
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, kSettingsVersion, nullptr, 0);
    setting_provider_save(provider, &ble_v1_root, &settings);
    setting_provider_free(provider);
}

void get_device_info(void (*out)(const char*, const char*, bool, void*), void* ctx, void*) {
    vexo_hal_info_get(out, '_', ctx);
}

} // namespace

BleEnvironment ble_environment_of_device() {
    // Static because environment.context still points to it after this function returns.
    static Device device{};
    device.device_name = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
    device.power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    BleEnvironment environment{};
    environment.intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    environment.context = &device;
    environment.get_name = get_name;
    // Needs device_name, so that record must be opened first; the same holds for power_events and
    // the power record.
    environment.name_changes = device_name_get_pubsub(device.device_name);
    environment.get_power = get_power;
    environment.power_events = power_get_pubsub(device.power);
    environment.load_enabled = load_enabled;
    environment.save_enabled = save_enabled;
    environment.get_device_info = get_device_info;
    environment.transports = &ble_transports_of_device;
    return environment;
}

extern "C" int32_t ble_srv(void* context) {
    (void)context;
    // Stays valid as long as the service runs, since the loop below never ends.
    const BleEnvironment environment = ble_environment_of_device();
    Ble* ble = ble_alloc_with(&environment);
    for (;;) {
        ble_run(ble);
    }
}
