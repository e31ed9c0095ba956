/*
 * Keeps an ordered list of key/value texts and sends it to the firmware when the information
 * channel is announced. At allocation the list is read from its JSON file or made afresh, and only
 * then are the channel receiver and listener registered. Changes go through coprocessor_info_set,
 * which writes the file before touching the list in memory; they reach the firmware with the next
 * announcement. An armed fault is consumed by one list. The control command works through the same
 * public functions and then replies with the list and counters.
 */
#include "coprocessor_info.h"

#include "coprocessor_folder.h"
#include "coprocessor_payloads.h"

#include "board_log.h"

#include <array>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Item = std::pair<std::string, std::string>;

constexpr const char* kFile = "info.json";
// Indexed by CoprocessorInfoFault, so the order must follow the enum. A new enum value without a
// name here would leave a null pointer for the strcmp in command_info.
constexpr std::array<const char*, CoprocessorInfoFaultCount> kFaultNames = {
    "none", "unterminated", "short", "after_last", "no_last",
};

// The radio firmware this model reports until a bootloader installs another.
constexpr coprocessor::NwpVersion kNwpVersion = {2, 13, 4, 12, 0, 7, 1, 0};

// Six pairs of digits and five colons make 17 characters, and the NUL makes 18.
std::string mac_text(const std::array<uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Makes the starting list with new random addresses, so calling it again gives the model another
// identity. load therefore does so only when no usable file exists.
std::vector<Item> fresh_list() {
    std::array<uint8_t, 6> wifi{};
    std::array<uint8_t, 6> ble{};
    coprocessor::random_bytes(wifi);
    coprocessor::random_bytes(ble);
    // Wi-Fi: a locally administered unicast address; Bluetooth LE: a static random address.
    wifi[0] = static_cast<uint8_t>((wifi[0] & 0xFC) | 0x02);
    // Sets the top two bits and keeps the rest random, for example 0x15 becomes 0xD5.
    ble[0] |= 0xC0;
    return {
        {"sl_wifi_mac", mac_text(wifi)},
        {"sl_ble_mac", mac_text(ble)},
        {"sl_nwp_firmware", coprocessor::format_nwp_version(kNwpVersion)},
        {"sl_m4_signature", "false"},
        {"sl_nwp_signature", "false"},
        {"sl_m4_encrypt", "false"},
        {"sl_nwp_encrypt", "none"},
    };
}

// The limit counts bytes, not characters, so UTF-8 text may reach it early. A NUL inside would end
// the text early wherever it is handled as a C string.
bool fits(const std::string& text) {
    return text.size() <= coprocessor::kInfoTextMax && text.find('\0') == std::string::npos;
}

// The list as the folder keeps it; nothing when the file is missing or not one this model wrote.
std::optional<std::vector<Item>> parse_list(const std::vector<uint8_t>& bytes) {
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Text that is not JSON leaves root null. The cJSON calls here accept that, so it simply ends
    // as no list.
    const cJSON* items = cJSON_GetObjectItemCaseSensitive(root, "items");
    std::optional<std::vector<Item>> list;
    if (cJSON_IsArray(items)) {
        // From here an empty array is a valid, empty list; it does not cause a fresh one to be
        // made.
        list.emplace();
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, items) {
            const char* key = cJSON_GetStringValue(cJSON_GetArrayItem(item, 0));
            const char* value = cJSON_GetStringValue(cJSON_GetArrayItem(item, 1));
            // One bad pair rejects the whole file instead of being skipped, so a list is never
            // taken over in part. The break still reaches cJSON_Delete below.
            if (key == nullptr || value == nullptr || key[0] == '\0' || !fits(key) || !fits(value)) {
                list.reset();
                break;
            }
            list->emplace_back(key, value);
        }
    }
    cJSON_Delete(root);
    return list;
}

} // namespace

// State of the service. The coprocessor pointer is borrowed. An empty folder means the list lives
// in memory only, and the order of items is the order in which they are sent.
struct CoprocessorInfo {
    Coprocessor* coprocessor = nullptr;
    std::string folder;
    std::vector<Item> items;
    CoprocessorInfoStats stats{};
};

namespace {

// Takes the list as an argument so that a changed copy can be written before it replaces
// info->items. The file has the form {"items": [["key", "value"], ...]}, which parse_list reads
// back. Without a folder there is nothing to write, and that counts as success.
bool store(const CoprocessorInfo* info, const std::vector<Item>& items) {
    if (info->folder.empty()) {
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON* array = cJSON_AddArrayToObject(root, "items");
    for (const Item& item : items) {
        cJSON* pair = cJSON_CreateArray();
        cJSON_AddItemToArray(pair, cJSON_CreateString(item.first.c_str()));
        cJSON_AddItemToArray(pair, cJSON_CreateString(item.second.c_str()));
        cJSON_AddItemToArray(array, pair);
    }
    char* text = cJSON_Print(root);
    // The printed text is a separate allocation, so the tree can go first; the text itself needs
    // cJSON_free.
    cJSON_Delete(root);
    const std::string content = std::string(text) + "\n";
    cJSON_free(text);
    return coprocessor::replace_file(info->folder + "/" + kFile,
                                     {reinterpret_cast<const uint8_t*>(content.data()), content.size()}, 0600);
}

void load(CoprocessorInfo* info) {
    if (!info->folder.empty()) {
        if (const auto bytes = coprocessor::read_file(info->folder + "/" + kFile)) {
            if (auto list = parse_list(*bytes)) {
                info->items = std::move(*list);
                return;
            }
            // Reached only when the file was read but not accepted. A missing file is the normal
            // first start and is not logged.
            board_log("coprocessor: %s/%s is not a list this model wrote; made afresh", info->folder.c_str(), kFile);
        }
    }
    info->items = fresh_list();
    // The result is not needed: if writing fails, the service goes on with the list in memory, and
    // the next start makes new addresses.
    store(info, info->items);
}

// The size is a parameter only so that the short fault can send fewer bytes than a full item. The
// count goes up whether or not the frame is delivered.
void send(CoprocessorInfo* info, const coprocessor::InfoItem& item, size_t size = coprocessor::kInfoItemSize) {
    ++info->stats.items_sent;
    coprocessor_send(info->coprocessor, coprocessor::kInfoChannel, item.data(), size);
}

// Sends the items in order with the final mark on the last one, working in the armed fault. With
// seven items, "short" and "unterminated" send eight frames, "after_last" nine and "no_last"
// seven. An empty list sends nothing, whatever the fault.
void send_list(CoprocessorInfo* info) {
    const CoprocessorInfoFault fault = info->stats.armed;
    // Disarmed before anything is sent, so the fault spoils this list and the next one is whole
    // again.
    info->stats.armed = CoprocessorInfoFaultNone;
    ++info->stats.lists_sent;
    for (size_t i = 0; i < info->items.size(); ++i) {
        const bool last = i + 1 == info->items.size();
        if (last && fault == CoprocessorInfoFaultUnterminated) {
            coprocessor::InfoItem item = coprocessor::info_item("sl_unterminated", "value", false);
            // Overwrites everything after the key's own characters up to the end of its field,
            // including the NUL, so the field has no terminator.
            std::memset(item.data() + std::strlen("sl_unterminated"), 'x',
                        coprocessor::kInfoTextField - std::strlen("sl_unterminated"));
            send(info, item);
        } else if (last && fault == CoprocessorInfoFaultShort) {
            send(info, coprocessor::info_item("sl_short", "value", false), coprocessor::kInfoItemSize - 1);
        }
        // The real item follows any extra one, so apart from the planted frame the list is
        // complete.
        send(info, coprocessor::info_item(info->items[i].first, info->items[i].second,
                                          last && fault != CoprocessorInfoFaultNoLast));
    }
    if (fault == CoprocessorInfoFaultAfterLast && !info->items.empty()) {
        // The regular list has already ended with its final mark here. The first frame repeats a
        // known key with another value, and the second brings a new key with a second final mark.
        send(info, coprocessor::info_item(info->items.front().first, "changed after the final item", false));
        send(info, coprocessor::info_item("sl_after_last", "value", true));
    }
    board_log("coprocessor: information list sent (%zu items%s%s)", info->items.size(),
              fault != CoprocessorInfoFaultNone ? ", fault " : "",
              fault != CoprocessorInfoFaultNone ? kFaultNames[fault] : "");
}

// Each announcement of the information channel sends the whole list again; other channels are
// ignored.
void on_channel_announced(void* context, uint8_t channel) {
    if (channel == coprocessor::kInfoChannel) {
        send_list(static_cast<CoprocessorInfo*>(context));
    }
}

void on_frame(void* context, uint8_t, const uint8_t*, size_t size) {
    auto* info = static_cast<CoprocessorInfo*>(context);
    ++info->stats.unexpected;
    board_log("coprocessor: %zu bytes from the firmware on the information channel ignored", size);
}

// Reads a value as korvane-ctl sends it: a text, or a number or truth value it took for one.
std::optional<std::string> value_argument(const cJSON* request) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(request, "value");
    if (cJSON_IsString(value)) {
        return std::string(value->valuestring);
    }
    if (cJSON_IsBool(value)) {
        return std::string(cJSON_IsTrue(value) ? "true" : "false");
    }
    if (cJSON_IsNumber(value)) {
        // The fraction is dropped: 3.9 becomes "3".
        return std::to_string(static_cast<long long>(value->valuedouble));
    }
    return std::nullopt;
}

// Applies the fault first, then the key and value, then replies with the resulting state. With no
// arguments it changes nothing and only reports.
bool command_info(const cJSON* request, cJSON* reply, void* context) {
    auto* info = static_cast<CoprocessorInfo*>(context);
    const char* fault = board_control_get_string(request, "fault");
    const char* key = board_control_get_string(request, "key");
    const std::optional<std::string> value = value_argument(request);
    // Tells a missing value from one of an unusable type, such as null or an array. The latter
    // must be refused rather than treated as a plain query.
    const bool has_value = cJSON_GetObjectItemCaseSensitive(request, "value") != nullptr;
    if (fault != nullptr) {
        size_t index = 0;
        // "clear" is not in the table, so the search runs to the end and index 5 is taken as no
        // fault. "none" matches at index 0 and has the same effect.
        while (index < kFaultNames.size() && std::strcmp(kFaultNames[index], fault) != 0) {
            ++index;
        }
        if (index == kFaultNames.size() && std::strcmp(fault, "clear") != 0) {
            return board_control_fail(reply, "fault= must be unterminated, short, after_last, no_last or clear");
        }
        coprocessor_info_arm_fault(info, index < kFaultNames.size() ? static_cast<CoprocessorInfoFault>(index)
                                                                    : CoprocessorInfoFaultNone);
    }
    if (key != nullptr || has_value) {
        if (key == nullptr || !value) {
            return board_control_fail(reply, "key= and value= go together");
        }
        if (!coprocessor_info_set(info, key, value->c_str())) {
            return board_control_fail(reply, "key= must be 1 to 128 characters and value= at most 128");
        }
    }
    cJSON* items = cJSON_AddArrayToObject(reply, "items");
    for (const Item& item : info->items) {
        cJSON* pair = cJSON_CreateObject();
        cJSON_AddStringToObject(pair, "key", item.first.c_str());
        cJSON_AddStringToObject(pair, "value", item.second.c_str());
        cJSON_AddItemToArray(items, pair);
    }
    cJSON_AddNumberToObject(reply, "lists_sent", info->stats.lists_sent);
    cJSON_AddNumberToObject(reply, "items_sent", info->stats.items_sent);
    cJSON_AddNumberToObject(reply, "unexpected", info->stats.unexpected);
    cJSON_AddStringToObject(reply, "fault", kFaultNames[info->stats.armed]);
    return true;
}

} // namespace

extern "C" {

// The list is loaded before the listener is added, because an announcement sends it straight away.
// A null folder is treated like an empty one.
CoprocessorInfo* coprocessor_info_alloc(Coprocessor* coprocessor, const char* folder) {
    auto* info = new CoprocessorInfo();
    info->coprocessor = coprocessor;
    info->folder = folder != nullptr ? folder : "";
    load(info);
    coprocessor_set_receiver(coprocessor, coprocessor::kInfoChannel, on_frame, info);
    const CoprocessorListener listener{info, nullptr, on_channel_announced};
    coprocessor_add_listener(coprocessor, &listener);
    return info;
}

// Does not undo the registrations that hold this pointer, so nothing may call them afterwards.
void coprocessor_info_free(CoprocessorInfo* info) {
    delete info;
}

bool coprocessor_info_add_commands(CoprocessorInfo* info, BoardControl* control) {
    const BoardControlCommand command{
        "coprocessor_info", "[key=K value=V] [fault=unterminated|short|after_last|no_last|clear]",
        "the co-processor's information list; key=K value=V changes one for the next link-up, fault= breaks the next list",
        command_info, info};
    return board_control_add_command(control, &command);
}

bool coprocessor_info_set(CoprocessorInfo* info, const char* key, const char* value) {
    const std::string k = key != nullptr ? key : "";
    const std::string v = value != nullptr ? value : "";
    if (k.empty() || !fits(k) || !fits(v)) {
        return false;
    }
    // Works on a copy, so a failed write leaves the list in memory equal to the one in the file.
    std::vector<Item> items = info->items;
    bool found = false;
    for (Item& item : items) {
        // There is no break: if a loaded file holds the same key twice, both get the new value.
        // coprocessor_info_get returns the first.
        if (item.first == k) {
            item.second = v;
            found = true;
        }
    }
    if (!found) {
        items.emplace_back(k, v);
    }
    if (!store(info, items)) {
        return false;
    }
    info->items = std::move(items);
    return true;
}

// The pointer leads into the stored string, so a caller who needs it after a change must copy it.
const char* coprocessor_info_get(const CoprocessorInfo* info, const char* key) {
    for (const Item& item : info->items) {
        if (key != nullptr && item.first == key) {
            return item.second.c_str();
        }
    }
    return nullptr;
}

size_t coprocessor_info_count(const CoprocessorInfo* info) {
    return info->items.size();
}

const char* coprocessor_info_key(const CoprocessorInfo* info, size_t index) {
    return index < info->items.size() ? info->items[index].first.c_str() : nullptr;
}

const char* coprocessor_info_value(const CoprocessorInfo* info, size_t index) {
    return index < info->items.size() ? info->items[index].second.c_str() : nullptr;
}

void coprocessor_info_arm_fault(CoprocessorInfo* info, CoprocessorInfoFault fault) {
    // The cast to unsigned turns negative values into large ones, so one comparison catches both
    // ends. Anything out of range disarms, which keeps kFaultNames[armed] within the table.
    info->stats.armed = static_cast<unsigned>(fault) < CoprocessorInfoFaultCount ? fault : CoprocessorInfoFaultNone;
}

CoprocessorInfoStats coprocessor_info_get_stats(const CoprocessorInfo* info) {
    return info->stats;
}

const char* coprocessor_info_fault_name(CoprocessorInfoFault fault) {
    return static_cast<unsigned>(fault) < kFaultNames.size() ? kFaultNames[fault] : nullptr;
}

} // extern "C"
