/*
 * Keeps a JSON object in memory between json_config_open, which parses the file, and
 * json_config_free, which writes it back if write_pending is set. The typed functions are thin
 * wrappers that pick a value type for the read and write templates, and both templates change the
 * document through put(). The single-call variants run the whole sequence of alloc, open, access
 * and free on a handle of their own. Changes reach storage in json_config_free, so that is where a
 * failed write shows up.
 */
#include "json_config.h"

#include "json_file.h"

#include <core/check.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

struct JsonConfig {
    // Set by the first open even if that open fails, which is how a second open is detected. The
    // write-back goes to this path.
    char* file_path;
    // Null until an open has produced a document, and still null after an open that returned
    // Error.
    cJSON* root;
    // Set by a write, a stored default, a delete, or an open that had to replace empty or unusable
    // content.
    bool write_pending;
};

namespace {

// Holds the storage record for a scope, so that early returns release it too.
struct Opened {
    Storage* storage;
    Opened() : storage(static_cast<Storage*>(vexo_record_open(RECORD_STORAGE))) {}
    ~Opened() { vexo_record_close(RECORD_STORAGE); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

void require_document(const JsonConfig* config, const char* key) {
    vexo_assert(config != nullptr && key != nullptr);
    vexo_assert(config->root != nullptr);
}

// Takes ownership of `item`. All members with the key go first, since a parsed file may repeat one
// and a lookup finds the first: putting 7 at "a" in {"a":1,"b":2,"a":3} leaves {"b":2,"a":7}.
void put(JsonConfig* config, const char* key, cJSON* item) {
    while(cJSON_GetObjectItemCaseSensitive(config->root, key) != nullptr) {
        cJSON_DeleteItemFromObjectCaseSensitive(config->root, key);
    }
    cJSON_AddItemToObject(config->root, key, item);
    config->write_pending = true;
}

// The JSON side of each value type: how it is recognised, taken out and made.
struct IntValue {
    using Type = int32_t;
    static bool holds(const cJSON* item) { return cJSON_IsNumber(item); }
    static void take(const cJSON* item, int32_t* val) { *val = json_file_number_to_int32(item->valuedouble); }
    static cJSON* make(int32_t val) { return cJSON_CreateNumber(val); }
    static void copy(int32_t* val, const int32_t* from) { *val = *from; }
};

struct NumberValue {
    using Type = float;
    static bool holds(const cJSON* item) { return cJSON_IsNumber(item); }
    static void take(const cJSON* item, float* val) { *val = static_cast<float>(item->valuedouble); }
    // Widening a float to double is exact, so the number held in memory narrows back to the same
    // float.
    static cJSON* make(float val) { return cJSON_CreateNumber(static_cast<double>(val)); }
    static void copy(float* val, const float* from) { *val = *from; }
};

struct BoolValue {
    using Type = bool;
    static bool holds(const cJSON* item) { return cJSON_IsBool(item); }
    static void take(const cJSON* item, bool* val) { *val = cJSON_IsTrue(item); }
    static cJSON* make(bool val) { return cJSON_CreateBool(val); }
    static void copy(bool* val, const bool* from) { *val = *from; }
};

// Strings go in as a C string but come out into a VexoString, which is why read() takes the output
// and default types as separate parameters.
struct StrValue {
    using Type = const char*;
    static bool holds(const cJSON* item) { return cJSON_IsString(item); }
    static void take(const cJSON* item, VexoString* val) { vexo_string_set_str(val, item->valuestring); }
    static cJSON* make(const char* val) { return cJSON_CreateString(val); }
    static void copy(VexoString* val, const char* from) { vexo_string_set_str(val, from); }
};

template <typename Value> JsonConfigStatus write(JsonConfig* config, const char* key, typename Value::Type val) {
    require_document(config, key);
    put(config, key, Value::make(val));
    return JsonConfigStatusOk;
}

// A default is both stored and returned, yet the status stays Missing. For example, reading an int
// from {"volume":"7"} with default 5 finds a string, replaces it by the number 5, sets `val` to 5
// and marks the document for writing.
template <typename Value, typename Out, typename Default>
JsonConfigStatus read(JsonConfig* config, const char* key, Out* val, Default val_default) {
    require_document(config, key);
    vexo_assert(val != nullptr);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(config->root, key);
    // The cJSON type checks return false for a null item, so an absent key takes the same path as
    // a value of another type.
    if(Value::holds(item)) {
        Value::take(item, val);
        return JsonConfigStatusOk;
    }
    if(val_default != nullptr) {
        // A string default is itself the value to store, while the other types pass a pointer to
        // it. The choice must be made at compile time because dereferencing the string would give
        // a char, which make() does not accept.
        if constexpr(std::is_same_v<Value, StrValue>) {
            put(config, key, Value::make(val_default));
        } else {
            put(config, key, Value::make(*val_default));
        }
        Value::copy(val, val_default);
    }
    return JsonConfigStatusMissing;
}

template <typename Value, typename Out, typename Default>
JsonConfigStatus read_single(const char* file_path, const char* key, Out* val, Default val_default) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, file_path) == JsonConfigStatusError) {
        // The handle has no document here, so freeing it writes nothing. The default is still
        // handed to the caller, but it cannot be stored.
        json_config_free(config);
        if(val_default != nullptr) {
            Value::copy(val, val_default);
        }
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = read<Value>(config, key, val, val_default);
    json_config_free(config);
    return status;
}

template <typename Value> JsonConfigStatus write_single(const char* file_path, const char* key, typename Value::Type val) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    write<Value>(config, key, val);
    // The write above touches memory alone, so the result of the free is the one that tells
    // whether the value was saved.
    return json_config_free(config);
}

} // namespace

JsonConfig* json_config_alloc(void) {
    // Open and free rely on the zeroed fields: no path means not yet opened, and no root means
    // nothing to write or delete.
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path) {
    vexo_assert(config != nullptr && file_path != nullptr);
    vexo_assert(config->file_path == nullptr);
    config->file_path = strdup(file_path);

    Opened record;
    File* file = storage_file_alloc(record.storage);
    // Opening with FSOM_OPEN_ALWAYS creates a missing file, which then reads as empty and ends in
    // Missing, not Error.
    if(!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        storage_file_free(file);
        return JsonConfigStatusError;
    }
    char* text = nullptr;
    const JsonFileRead read_result = json_file_read(file, &text);
    // The handle is released before the text is parsed; the later write-back works from the path,
    // not from this handle.
    storage_file_free(file);

    JsonConfigStatus status = JsonConfigStatusMissing;
    switch(read_result) {
    case JsonFileReadShort:
        // Leaves root null, so json_config_free cannot overwrite content that was only partly
        // read.
        return JsonConfigStatusError;
    case JsonFileReadTooLarge:
        // Not read, and not replaced merely because it could not be read.
        config->root = cJSON_CreateObject();
        // write_pending stays false, unlike in the empty and unparsable cases, so a free without
        // changes leaves the large file alone.
        return JsonConfigStatusMissing;
    case JsonFileReadEmpty:
        break;
    case JsonFileReadOk:
        // cJSON copies what it keeps, so the text can be freed right after parsing.
        config->root = cJSON_Parse(text);
        free(text);
        // Members can only be kept in an object; any other document is as unusable as a broken one.
        if(cJSON_IsObject(config->root)) {
            status = JsonConfigStatusOk;
        } else {
            cJSON_Delete(config->root);
            config->root = nullptr;
        }
        break;
    }
    // Reached with a null root when the file was empty, broken, or held something other than an
    // object, such as [1,2]. The pending flag makes the free write an object even if the caller
    // changes nothing.
    if(config->root == nullptr) {
        config->root = cJSON_CreateObject();
        config->write_pending = true;
    }
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* val, const int32_t* val_default) {
    return read<IntValue>(config, key, val, val_default);
}

JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* val, const float* val_default) {
    return read<NumberValue>(config, key, val, val_default);
}

JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val, const bool* val_default) {
    return read<BoolValue>(config, key, val, val_default);
}

JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, VexoString* val, const char* val_default) {
    return read<StrValue>(config, key, val, val_default);
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t val) {
    return write<IntValue>(config, key, val);
}

JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float val) {
    return write<NumberValue>(config, key, val);
}

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool val) {
    return write<BoolValue>(config, key, val);
}

JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* val) {
    // Checked here because require_document looks at the handle and the key, not at the value.
    vexo_assert(val != nullptr);
    return write<StrValue>(config, key, val);
}

JsonConfigStatus json_config_delete(JsonConfig* config, const char* key) {
    require_document(config, key);
    // A file may name a key twice; a deleted key must not read back from its second member.
    while(cJSON_GetObjectItemCaseSensitive(config->root, key) != nullptr) {
        cJSON_DeleteItemFromObjectCaseSensitive(config->root, key);
    }
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    vexo_assert(config != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    // A handle that was never opened, or whose open failed, has no root and skips the write. The
    // write has to precede the deletes below, as it needs both the document and the path.
    if(config->root != nullptr && config->write_pending) {
        Opened record;
        if(json_file_write(record.storage, config->file_path, config->root) != JsonFileWriteOk) {
            status = JsonConfigStatusError;
        }
    }
    cJSON_Delete(config->root);
    free(config->file_path);
    // The handle is gone even when the write failed, so the caller cannot retry with it.
    free(config);
    return status;
}

// A default stored by this call is written to the file before it returns, so a read can modify the
// file.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val, const int32_t* val_default) {
    return read_single<IntValue>(file_path, key, val, val_default);
}

JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val, const float* val_default) {
    return read_single<NumberValue>(file_path, key, val, val_default);
}

JsonConfigStatus json_config_read_single_bool(const char* file_path, const char* key, bool* val, const bool* val_default) {
    return read_single<BoolValue>(file_path, key, val, val_default);
}

JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key, VexoString* val, const char* val_default) {
    return read_single<StrValue>(file_path, key, val, val_default);
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val) {
    return write_single<IntValue>(file_path, key, val);
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val) {
    return write_single<NumberValue>(file_path, key, val);
}

JsonConfigStatus json_config_write_single_bool(const char* file_path, const char* key, bool val) {
    return write_single<BoolValue>(file_path, key, val);
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val) {
    // Stops before a handle is allocated or the file is opened, and so before a missing file would
    // be created.
    vexo_assert(val != nullptr);
    return write_single<StrValue>(file_path, key, val);
}
