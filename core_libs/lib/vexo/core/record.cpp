#include <core/record.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/mutex.h>

#include <string>
#include <unordered_map>

namespace {

// Set in the entry's flag once the record has data.
constexpr uint32_t kHasData = 1u << 0;

struct VexoRecordData {
    VexoEventFlag* flags;
    void* data;
    size_t holders_count; // open handles, counted from the moment a client starts waiting
};

struct VexoRecordRegistry {
    VexoMutex* mutex;
    std::unordered_map<std::string, VexoRecordData> records;
};

VexoRecordRegistry* g_registry = nullptr;

// Holds the registry's mutex for one scope.
class RegistryLock {
public:
    explicit RegistryLock(const char* name) {
        vexo_check(g_registry != nullptr);
        vexo_check(name != nullptr);
        vexo_check(vexo_mutex_acquire(g_registry->mutex, VexoWaitForever) == VexoStatusOk);
    }
    ~RegistryLock() { vexo_mutex_release(g_registry->mutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

VexoRecordData& get_or_create(const char* name) {
    auto [entry, created] = g_registry->records.try_emplace(name);
    if (created) entry->second.flags = vexo_event_flag_alloc();
    return entry->second;
}

VexoRecordData& get_existing(const char* name) {
    auto entry = g_registry->records.find(name);
    vexo_check(entry != g_registry->records.end());
    return entry->second;
}

// Counts the caller as a holder of `name` (an entry without data until its owner publishes) and
// returns the flag to wait on for its data.
VexoEventFlag* hold(const char* name) {
    RegistryLock lock(name);
    VexoRecordData& record = get_or_create(name);
    record.holders_count++;
    return record.flags;
}

} // namespace

extern "C" {

void vexo_record_init(void) {
    vexo_check(g_registry == nullptr);
    g_registry = new VexoRecordRegistry{vexo_mutex_alloc(VexoMutexTypeNormal), {}};
}

void vexo_record_create(const char* name, void* data) {
    RegistryLock lock(name);
    VexoRecordData& record = get_or_create(name);
    vexo_check(record.data == nullptr);
    record.data = data;
    vexo_event_flag_set(record.flags, kHasData);
}

void* vexo_record_open(const char* name) {
    // The entry cannot go away meanwhile: destroy refuses while this caller holds it.
    vexo_event_flag_wait(hold(name), kHasData, VexoFlagWaitAny | VexoFlagNoClear, VexoWaitForever);
    RegistryLock lock(name);
    return get_existing(name).data;
}

void* vexo_record_open_timeout(const char* name, uint32_t timeout_ms) {
    // A wait that runs out still counts as a holder until it has been taken back below, so the
    // entry and its flag stay valid meanwhile.
    vexo_event_flag_wait(hold(name), kHasData, VexoFlagWaitAny | VexoFlagNoClear, timeout_ms);
    RegistryLock lock(name);
    VexoRecordData& record = get_existing(name);
    // Data that arrived between the timeout and the lock is taken rather than let go.
    if (record.data != nullptr) return record.data;
    record.holders_count--;
    return nullptr;
}

void vexo_record_close(const char* name) {
    RegistryLock lock(name);
    VexoRecordData& record = get_existing(name);
    vexo_check(record.holders_count > 0);
    record.holders_count--;
}

bool vexo_record_destroy(const char* name) {
    RegistryLock lock(name);
    VexoRecordData& record = get_existing(name);
    if (record.holders_count > 0) return false;
    vexo_event_flag_free(record.flags);
    g_registry->records.erase(name);
    return true;
}

bool vexo_record_exists(const char* name) {
    RegistryLock lock(name);
    auto entry = g_registry->records.find(name);
    return entry != g_registry->records.end() && entry->second.data != nullptr;
}

} // extern "C"
