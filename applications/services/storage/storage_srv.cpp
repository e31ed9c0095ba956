// The service thread "StorageSrv": start-up of the card and its partitions, the record, the
// power service's Shutdown event, and the loop that serves one request at a time while the
// shutdown gate is open.

#include "storage_private.h"
#include "storage_posix.h"

#include "vexo_hal_sdmmc.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "Storage"

namespace {

// The one field of the power service's events, and the two events storage acts on.
struct PowerEventView {
    uint8_t type;
};
constexpr uint8_t kPowerEventShutdown = 11;
constexpr uint8_t kPowerEventRevive = 12;
constexpr const char* kRecordPower = "power";
// Above this the backup partition comes from an older, larger partition table.
constexpr uint64_t kBackupSizeLimit = 0x200FFFFF;

} // namespace

typedef struct Power Power;
// Weak so that a firmware built without the power service still starts: then there is nobody to
// announce a shutdown and storage does not wait for a record that will never exist.
extern "C" VexoPubSub* power_get_pubsub(Power* power) __attribute__((weak));

namespace {

void on_power_event(const void* message, void* context) {
    vexo_check(message != nullptr);
    const uint8_t type = static_cast<const PowerEventView*>(message)->type;
    if (type == kPowerEventShutdown) {
        storage_common_shutdown(static_cast<Storage*>(context));
    } else if (type == kPowerEventRevive) {
        storage_common_revive(static_cast<Storage*>(context));
    }
}

void subscribe_to_power(Storage* app) {
    if (power_get_pubsub == nullptr) {
        VEXO_LOG_W(TAG, "No power service: files are not synced before power-off");
        return;
    }
    auto* power = static_cast<Power*>(vexo_record_open(kRecordPower));
    app->power_pubsub = power_get_pubsub(power);
    app->power_subscription = vexo_pubsub_subscribe(app->power_pubsub, on_power_event, app);
    vexo_record_close(kRecordPower);
}

} // namespace

const char* storage_data_status_text(StorageStatus status) {
    switch (status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    default:
        return "unknown";
    }
}

Storage* storage_app_alloc() {
    auto* app = new Storage();
    app->message_queue = vexo_message_queue_alloc(kStorageQueueLength, sizeof(StorageMessage));
    app->shutdown_gate = vexo_event_flag_alloc();
    vexo_event_flag_set(app->shutdown_gate, kStorageGateServing);
    app->shutdown_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    app->pubsub = vexo_pubsub_alloc();
    app->path_aliased.reserve(256);
    app->path_storage.reserve(256);
    subscribe_to_power(app);

    for (uint8_t lun = 0; lun < ST_MAX; lun++) {
        StorageData* storage = &app->storage[lun];
        storage->status = StorageStatusNotReady;
        storage->files = nullptr;
        storage->timestamp = storage_clock_now();
        storage->read_only = false;
        storage_ext_init(storage, lun);
    }
    return app;
}

void storage_app_start(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];
    if (!vexo_hal_sdmmc_init_card()) {
        VEXO_LOG_E(TAG, "Storage bsp init failed: %d", 0);
        return;
    }
    if (backup->fs_api->storage.mount(backup) != FSE_OK) {
        VEXO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup->status));
        return;
    }
    uint64_t total = 0;
    if (backup->fs_api->common.fs_info(backup, backup->fs_api->storage.prefix(backup), &total, nullptr) != FSE_OK) {
        VEXO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup->status));
        backup->fs_api->storage.unmount(backup);
        return;
    }
    if (total > kBackupSizeLimit) {
        VEXO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
            static_cast<unsigned long long>(total / 1048576));
        backup->fs_api->storage.unmount(backup);
        return;
    }
    backup->read_only = true;
    if (external->fs_api->storage.mount(external) != FSE_OK) {
        VEXO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(external->status));
    }
}

void storage_app_free(Storage* app) {
    if (app->power_subscription != nullptr) {
        vexo_pubsub_unsubscribe(app->power_pubsub, app->power_subscription);
    }
    for (StorageData& storage : app->storage) {
        vexo_check(storage.files == nullptr);
        storage_ext_deinit(&storage);
    }
    vexo_message_queue_free(app->message_queue);
    vexo_event_flag_free(app->shutdown_gate);
    vexo_mutex_free(app->shutdown_mutex);
    // Channels live as long as the system; this one is simply left behind.
    delete app;
}

bool storage_serve_one(Storage* app, VexoWait timeout) {
    // Looked at before waiting on it: the wait takes the kernel's locks on every request.
    if ((vexo_event_flag_get(app->shutdown_gate) & kStorageGateServing) == 0) {
        vexo_event_flag_wait(app->shutdown_gate, kStorageGateServing, VexoFlagWaitAll | VexoFlagNoClear, VexoWaitForever);
    }
    StorageMessage message{};
    const bool early = storage_spin_until([app] { return vexo_message_queue_get_count(app->message_queue) != 0; });
    if (vexo_message_queue_get(app->message_queue, &message, early ? 0 : timeout) != VexoStatusOk) {
        return false;
    }
    storage_process_message(app, &message);
    return true;
}

extern "C" int32_t storage_srv(void* /*context*/) {
    Storage* app = storage_app_alloc();
    storage_app_start(app);
    storage_posix_api_init(app);
    vexo_record_create(RECORD_STORAGE, app);
    while (true) {
        storage_serve_one(app, VexoWaitForever);
    }
}
