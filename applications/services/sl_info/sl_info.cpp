// The co-processor's information list: collected on the link's receive thread until the final
// item, read by anyone afterwards.

#include "sl_info_private.h"

#include <intercom.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Item {
    std::string key;
    std::string value;
};

} // namespace

struct SlInfo {
    // Written by the receive thread only, and only before `is_ready` is set; read only after.
    std::vector<Item> items;
    // Set with release after the last push and loaded with acquire by readers, so whoever sees
    // true also sees the complete `items` and needs no lock.
    std::atomic<bool> is_ready{false};
    // The counters are atomic because the receive thread may raise them while another thread reads
    // them, `after_last` even once the list is ready.
    std::atomic<uint32_t> wrong_size{0};
    std::atomic<uint32_t> unterminated{0};
    std::atomic<uint32_t> overflow{0};
    std::atomic<uint32_t> after_last{0};
};

namespace {

// The search is bounded by the field, so 128 characters with the NUL at index 128 pass and 129
// characters without one fail.
bool terminated(const char* text) {
    return std::memchr(text, '\0', SL_INFO_TEXT_SIZE) != nullptr;
}

} // namespace

SlInfo* sl_info_alloc(void) {
    auto* instance = new SlInfo();
    // Every item the component may ever keep, so the list never grows past it.
    instance->items.reserve(SL_INFO_ITEMS_MAX + 1);
    return instance;
}

void sl_info_free(SlInfo* instance) {
    delete instance;
}

// Each frame ends in one outcome: the first check that fails raises its one counter and returns,
// otherwise the item is stored.
void sl_info_receive(const void* data, size_t data_size, void* context) {
    auto* instance = static_cast<SlInfo*>(context);
    if (instance->is_ready.load(std::memory_order_acquire)) {
        // A co-processor that was reset sends its list again; the first one stands.
        instance->after_last.fetch_add(1);
        VEXO_LOG_D(SL_INFO_TAG, "Item after the final one ignored");
        return;
    }
    // The exact size must be known before the copy below, which reads a whole frame from `data`.
    if (data_size != sizeof(SlInfoIntercomFrame)) {
        instance->wrong_size.fetch_add(1);
        VEXO_LOG_W(SL_INFO_TAG, "Item of %u bytes ignored", static_cast<unsigned>(data_size));
        return;
    }
    SlInfoIntercomFrame frame;
    std::memcpy(&frame, data, sizeof frame);
    // This has to come before the push: building a std::string from a char array reads until it
    // meets a NUL.
    if (!terminated(frame.key) || !terminated(frame.value)) {
        instance->unterminated.fetch_add(1);
        VEXO_LOG_W(SL_INFO_TAG, "Item without a terminated key or value ignored");
        return;
    }
    const bool last = frame.is_last != 0;
    // The final item is exempt from the limit. With 64 items kept, a 65th ordinary one is dropped
    // but the final one still goes in, making 65; otherwise a long list would never become ready.
    if (!last && instance->items.size() >= SL_INFO_ITEMS_MAX) {
        // fetch_add returns the count before the increment, so only the first dropped item logs
        // the warning.
        if (instance->overflow.fetch_add(1) == 0) {
            VEXO_LOG_W(SL_INFO_TAG, "More than %u items: the rest is dropped", SL_INFO_ITEMS_MAX);
        }
        return;
    }
    instance->items.push_back({frame.key, frame.value});
    if (last) {
        VEXO_LOG_I(SL_INFO_TAG, "Data ready");
        // This must follow the push, since readers walk the list without a lock from here on.
        instance->is_ready.store(true, std::memory_order_release);
    }
}

SlInfoCounters sl_info_get_counters(SlInfo* instance) {
    vexo_check(instance != nullptr);
    SlInfoCounters counters{};
    // Before the list is ready the receive thread may be inside push_back, so size() is not read
    // and 0 is reported.
    counters.items = instance->is_ready.load(std::memory_order_acquire) ? static_cast<uint32_t>(instance->items.size())
                                                                        : 0;
    counters.wrong_size = instance->wrong_size.load();
    counters.unterminated = instance->unterminated.load();
    counters.overflow = instance->overflow.load();
    counters.after_last = instance->after_last.load();
    return counters;
}

extern "C" {

void sl_info_on_system_start(void) {
    SlInfo* instance = sl_info_alloc();
    // Published before the channel is opened, so readers can already hold the component and get
    // NotReady while the link comes up.
    vexo_record_create(RECORD_SL_INFO, instance);
    VEXO_LOG_D(SL_INFO_TAG, "Waiting for data...");
    auto* intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    intercom_channel_open(intercom, IntercomChannelIdSlInfo, sl_info_receive, instance);
}

SlInfoStatus sl_info_get_value(SlInfo* instance, const char* key, const char** value) {
    vexo_check(instance != nullptr && key != nullptr && value != nullptr);
    if (!instance->is_ready.load(std::memory_order_acquire)) {
        return SlInfoStatusNotReady;
    }
    // The search runs in arrival order, so the first of two items with the same key wins. `*value`
    // is written only on Ok.
    for (const Item& item : instance->items) {
        if (item.key == key) {
            *value = item.value.c_str();
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* instance, SlInfoValuesCallback callback, void* context) {
    vexo_check(instance != nullptr && callback != nullptr);
    if (!instance->is_ready.load(std::memory_order_acquire)) {
        return SlInfoStatusNotReady;
    }
    // A ready list holds at least the final item, so the callback runs at least once and gets
    // `last` as true exactly once.
    for (size_t i = 0; i < instance->items.size(); ++i) {
        const Item& item = instance->items[i];
        callback(item.key.c_str(), item.value.c_str(), i + 1 == instance->items.size(), context);
    }
    return SlInfoStatusOk;
}

} // extern "C"
