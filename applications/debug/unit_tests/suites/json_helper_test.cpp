// The JSON helper files as their owners use them, on the card under "/ext/unit_tests": defaults
// stored by reads, writes, deletions, and the one-call forms, each reaching the file only through
// the handle's free.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <toolbox/json_config.h>

#include <storage.h>

#include <core/record.h>
#include <core/string.h>

#include <cstdio>


namespace {

constexpr const char* kTestDir = "/ext/unit_tests";
// The handle tests and the one-call tests have a file each, so neither finds keys the other
// stored.
constexpr const char* kFile = "/ext/unit_tests/unit_test.json";
constexpr const char* kSingleFile = "/ext/unit_tests/unit_test_single.json";

constexpr const char* kDefaultIntKey = "test_default_int_key";
constexpr const char* kDefaultFloatKey = "test_default_float_key";
constexpr const char* kDefaultBoolKey = "test_default_bool_key";
constexpr const char* kDefaultStrKey = "test_default_str_key";
// The defaults differ from the values a Reading starts with (0, 0.0, false and an empty text), so
// a default that was not delivered shows up.
constexpr int32_t kDefaultInt = 42;
constexpr float kDefaultFloat = 3.14f;
constexpr bool kDefaultBool = true;
constexpr const char* kDefaultStr = "test_string_default_value";

constexpr const char* kIntKey = "test_int_key";
constexpr const char* kFloatKey = "test_float_key";
constexpr const char* kBoolKey = "test_bool_key";
constexpr const char* kStrKey = "test_str_key";
// Number and text differ from the defaults too, so a mix-up of the two key sets is noticed.
constexpr int32_t kInt = 69;
constexpr float kFloat = 22.8f;
constexpr bool kBool = true;
constexpr const char* kStr = "test_string_value";


// The handle of the running test: setup allocates it and teardown frees it, so what one test
// leaves for the next has to pass through the file.
JsonConfig* config = nullptr;

void config_setup() {
    config = json_config_alloc();
}

void config_teardown() {
    // The free is where the file is written; it runs outside any test, so say it loudly.
    if(json_config_free(config) != JsonConfigStatusOk) {
        // Counted by hand: minunit_run_test has already evaluated the test's flag when the
        // teardown runs, so raising the flag here would add no failure.
        minunit_fail++;
        minunit_print_fail("json_config_free did not write the file back");
    }
    config = nullptr;
}

} // namespace

namespace {

// The four keys, one of each type, that are read together in one pass.
struct Keys {
    const char* int_key;
    const char* float_key;
    const char* bool_key;
    const char* str_key;
};

constexpr Keys kDefaultKeys = {kDefaultIntKey, kDefaultFloatKey, kDefaultBoolKey, kDefaultStrKey};
constexpr Keys kWrittenKeys = {kIntKey, kFloatKey, kBoolKey, kStrKey};
// Written by the write test, deleted by the delete test and expected to be missing by the read
// test.
constexpr Keys kRemovedKeys = {"test_int_removed_key", "test_float_removed_key", "test_bool_removed_key", "test_str_removed_key"};

// What reading one key of each type gave. Values start at 0 and "", so a read that must leave
// its value alone shows it.
struct Reading {
    // In the order int, number, bool, string.
    JsonConfigStatus status[4];
    int32_t int_value = 0;
    float float_value = 0;
    bool bool_value = false;
    // Holds 63 characters and the NUL; the longest value used here, kDefaultStr, has 25.
    char str_value[64] = {};
};

// Reads `keys` through `handle`, or through the one-call forms from the one-call file when it is
// NULL, passing the defaults when `with_defaults`.
Reading read_keys(JsonConfig* handle, const Keys& keys, bool with_defaults) {
    Reading r{};
    VexoString* text = vexo_string_alloc();
    // A null default means that none is offered; then a missing key has to leave the value as it
    // was.
    const int32_t* int_default = with_defaults ? &kDefaultInt : nullptr;
    const float* float_default = with_defaults ? &kDefaultFloat : nullptr;
    const bool* bool_default = with_defaults ? &kDefaultBool : nullptr;
    const char* str_default = with_defaults ? kDefaultStr : nullptr;
    if(handle != nullptr) {
        r.status[0] = json_config_read_int(handle, keys.int_key, &r.int_value, int_default);
        r.status[1] = json_config_read_number(handle, keys.float_key, &r.float_value, float_default);
        r.status[2] = json_config_read_bool(handle, keys.bool_key, &r.bool_value, bool_default);
        r.status[3] = json_config_read_str(handle, keys.str_key, text, str_default);
    } else {
        r.status[0] = json_config_read_single_int(kSingleFile, keys.int_key, &r.int_value, int_default);
        r.status[1] = json_config_read_single_number(kSingleFile, keys.float_key, &r.float_value, float_default);
        r.status[2] = json_config_read_single_bool(kSingleFile, keys.bool_key, &r.bool_value, bool_default);
        r.status[3] = json_config_read_single_str(kSingleFile, keys.str_key, text, str_default);
    }
    // Copied out because the string object is freed before the Reading is returned.
    std::snprintf(r.str_value, sizeof(r.str_value), "%s", vexo_string_get_cstr(text));
    vexo_string_free(text);
    return r;
}

// Fails the running test unless every read gave `status` and the values are the expected ones.
void check_reading(const Reading& r, JsonConfigStatus status, int32_t int_value, float float_value, bool bool_value,
                   const char* str_value) {
    // One status is expected for all four reads, so a call must not mix present and missing keys.
    for(JsonConfigStatus read_status : r.status) {
        mu_assert_int_eq(status, read_status);
    }
    mu_assert_int_eq(int_value, r.int_value);
    // Both sides are floats widened to double, so they match exactly if the float came through
    // unchanged. Against the double 22.8 the check would fail: 22.8f is about 22.79999924, far
    // more than 1e-12 away.
    mu_assert_double_eq(float_value, r.float_value);
    mu_assert_int_eq(bool_value, r.bool_value);
    mu_assert_string_eq(str_value, r.str_value);
}

// The checks inside check_reading return from that function alone, so the macro looks at the flag
// and leaves the test as well. A failure text therefore names check_reading and its line; the test
// is known from the name printed before it.
#define CHECK_READING(...)           \
    do {                             \
        check_reading(__VA_ARGS__);  \
        if(minunit_status) return;   \
    } while(0)

} // namespace

MU_TEST(json_helper_test_read_default) {
    // Relies on the file having been removed before the suite; the handle is still used after this
    // status.
    mu_assert_int_eq(JsonConfigStatusMissing, json_config_open(config, kFile));
    // The status stays Missing although the values are the defaults: it tells that the key was not
    // there. The read test later expects these same keys to be stored.
    CHECK_READING(read_keys(config, kDefaultKeys, true), JsonConfigStatusMissing, kDefaultInt, kDefaultFloat, kDefaultBool,
                  kDefaultStr);
}

MU_TEST(json_helper_test_write) {
    // Ok rather than Missing, because freeing the handle after the previous test created the file.
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_int(config, kIntKey, kInt));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_number(config, kFloatKey, kFloat));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_bool(config, kBoolKey, kBool));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_str(config, kStrKey, kStr));
    // These four exist to be deleted by the next test.
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_int(config, kRemovedKeys.int_key, 96));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_number(config, kRemovedKeys.float_key, 2.28f));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_bool(config, kRemovedKeys.bool_key, false));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_str(config, kRemovedKeys.str_key, "test_string_value_2"));
}

MU_TEST(json_helper_test_delete) {
    // A new handle on the same file, so the deletions also prove that the previous test's writes
    // were stored.
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kRemovedKeys.int_key));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kRemovedKeys.float_key));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kRemovedKeys.bool_key));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kRemovedKeys.str_key));
}

MU_TEST(json_helper_test_read) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    // No defaults are passed, so these values can come from nowhere but the file, where the first
    // test's reads left them.
    CHECK_READING(read_keys(config, kDefaultKeys, false), JsonConfigStatusOk, kDefaultInt, kDefaultFloat, kDefaultBool,
                  kDefaultStr);
    CHECK_READING(read_keys(config, kWrittenKeys, false), JsonConfigStatusOk, kInt, kFloat, kBool, kStr);
    // The numbers and the text were written as something other than the starting values, so
    // finding 0 and an empty text shows the removal; for the bool, written as false, the status
    // alone tells it.
    CHECK_READING(read_keys(config, kRemovedKeys, false), JsonConfigStatusMissing, 0, 0.0f, false, "");
}

// The order is part of the test: defaults are stored, keys written, some deleted, and the last
// test reads the outcome. Moved or run alone, the later tests would not find what they expect.
MU_TEST_SUITE(json_helper_handle) {
    MU_SUITE_CONFIGURE(config_setup, config_teardown);
    MU_RUN_TEST(json_helper_test_read_default);
    MU_RUN_TEST(json_helper_test_write);
    MU_RUN_TEST(json_helper_test_delete);
    MU_RUN_TEST(json_helper_test_read);
}

MU_TEST(json_helper_test_read_default_single) {
    // The null handle selects the one-call forms, which take the file's path with every call and
    // need no open or free here.
    CHECK_READING(read_keys(nullptr, kDefaultKeys, true), JsonConfigStatusMissing, kDefaultInt, kDefaultFloat, kDefaultBool,
                  kDefaultStr);
}

MU_TEST(json_helper_test_write_single) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_int(kSingleFile, kIntKey, kInt));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_number(kSingleFile, kFloatKey, kFloat));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_bool(kSingleFile, kBoolKey, kBool));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_str(kSingleFile, kStrKey, kStr));
}

MU_TEST(json_helper_test_read_single) {
    // Expects the defaults stored by the first test of this suite, read without offering them
    // again.
    CHECK_READING(read_keys(nullptr, kDefaultKeys, false), JsonConfigStatusOk, kDefaultInt, kDefaultFloat, kDefaultBool,
                  kDefaultStr);
    CHECK_READING(read_keys(nullptr, kWrittenKeys, false), JsonConfigStatusOk, kInt, kFloat, kBool, kStr);
}

// Sets no hooks: those of the handle suite were cleared at its end, so `config` stays null
// throughout. The order matters here as well, since the last test reads what the first two stored.
MU_TEST_SUITE(json_helper_single) {
    MU_RUN_TEST(json_helper_test_read_default_single);
    MU_RUN_TEST(json_helper_test_write_single);
    MU_RUN_TEST(json_helper_test_read_single);
}

int run_minunit_json_helper_test(void) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, kTestDir);
    // Files left by an interrupted run would turn the Missing expected by the first test of each
    // suite into Ok.
    storage_simply_remove(storage, kFile);
    storage_simply_remove(storage, kSingleFile);
    MU_RUN_SUITE(json_helper_handle);
    MU_RUN_SUITE(json_helper_single);
    storage_simply_remove(storage, kFile);
    storage_simply_remove(storage, kSingleFile);
    // Comes after the two files, so that the directory is empty when it is removed.
    storage_simply_remove(storage, kTestDir);
    vexo_record_close(RECORD_STORAGE);
    return MU_EXIT_CODE;
}
