// libFuzzer target for the JSON helper files: whatever a file holds, opening it, reading every
// kind of value with and without defaults, changing it and writing it back must neither crash nor
// lose what was written: the rewritten file reads back with the values just written, without the
// value just deleted, and with what a read with a default found or stored.
//
// Input: the file's bytes.

#include "fuzz_card.h"

#include <toolbox/json_config.h>

#include <core/string.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPath = "/ext/apps_data/fuzz/config.json";
constexpr const char* kKeys[] = {"volume", "level", "enabled", "name", "", "volume"};

void check(bool condition) {
    if(!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_card_clear();
    fuzz_card_put(kPath, data, size);

    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, kPath) == JsonConfigStatusError) {
        json_config_free(config);
        return 0;
    }
    int32_t number = 0;
    float level = 0;
    bool flag = false;
    VexoString* text = vexo_string_alloc();
    for(const char* key : kKeys) {
        json_config_read_int(config, key, &number, nullptr);
        json_config_read_number(config, key, &level, nullptr);
        json_config_read_bool(config, key, &flag, nullptr);
        json_config_read_str(config, key, text, nullptr);
    }
    const int32_t fallback = 42;
    int32_t stored = 0;
    json_config_read_int(config, "missing_int", &stored, &fallback);
    json_config_write_str(config, "name", "written");
    json_config_write_int(config, "volume", 7);
    json_config_delete(config, "level");
    check(json_config_free(config) == JsonConfigStatusOk);

    config = json_config_alloc();
    check(json_config_open(config, kPath) == JsonConfigStatusOk);
    check(json_config_read_str(config, "name", text, nullptr) == JsonConfigStatusOk);
    check(std::strcmp(vexo_string_get_cstr(text), "written") == 0);
    check(json_config_read_int(config, "volume", &number, nullptr) == JsonConfigStatusOk && number == 7);
    check(json_config_read_int(config, "missing_int", &number, nullptr) == JsonConfigStatusOk && number == stored);
    check(json_config_read_number(config, "level", &level, nullptr) == JsonConfigStatusMissing);
    json_config_free(config);
    vexo_string_free(text);
    return 0;
}
