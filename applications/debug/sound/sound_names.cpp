/*
 * Lists the sounds of one folder as names without their ending, or a single kNoData entry when
 * there are none, so the result is never empty; is_no_data tells that entry from a real name.
 */
#include "sound_names.h"

#include <core/log.h>

#define TAG "Sound"

namespace sound {

namespace {

constexpr uint16_t kNameMax = 256;

} // namespace

std::vector<std::string> read_names(Storage* storage, const char* folder) {
    std::vector<std::string> names;
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, folder)) {
        FileInfo info{};
        char name[kNameMax];
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            VEXO_LOG_D(TAG, "Filter %s", name);
            const std::string entry = name;
            if ((info.flags & FSF_DIRECTORY) != 0 || entry.find(".snd") == std::string::npos) continue;
            // Cuts at the last dot only, so "key.v2.snd" becomes "key.v2".
            const std::string stripped = entry.substr(0, entry.rfind('.'));
            VEXO_LOG_D(TAG, "Add sound: %s", stripped.c_str());
            names.push_back(stripped);
        }
        storage_dir_close(dir);
    }
    storage_file_free(dir);
    // Also reached when the folder could not be opened, which callers cannot tell from an empty
    // one.
    if (names.empty()) names.emplace_back(kNoData);
    return names;
}

bool is_no_data(const std::string& name) {
    // Equality only: a prefix test would also silence an empty name or one like "No".
    return name == kNoData;
}

} // namespace sound
