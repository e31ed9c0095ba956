// The JSON helper files as their owners use them, on the card under "/ext/unit_tests": defaults
// stored by reads, writes, deletions, and the one-call forms, each reaching the file only through
// the handle's free.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <toolbox/json_config.h>

#include <storage.h>

#include <core/record.h>
#include <core/string.h>


namespace {

constexpr const char* kTestDir = "/ext/unit_tests";
constexpr const char* kFile = "/ext/unit_tests/unit_test.json";
constexpr const char* kSingleFile = "/ext/unit_tests/unit_test_single.json";

constexpr const char* kDefaultIntKey = "test_default_int_key";
constexpr const char* kDefaultFloatKey = "test_default_float_key";
constexpr const char* kDefaultBoolKey = "test_default_bool_key";
constexpr const char* kDefaultStrKey = "test_default_str_key";
constexpr int32_t kDefaultInt = 42;
constexpr float kDefaultFloat = 3.14f;
constexpr bool kDefaultBool = true;
constexpr const char* kDefaultStr = "test_string_default_value";

constexpr const char* kIntKey = "test_int_key";
constexpr const char* kFloatKey = "test_float_key";
constexpr const char* kBoolKey = "test_bool_key";
constexpr const char* kStrKey = "test_str_key";
constexpr int32_t kInt = 69;
constexpr float kFloat = 22.8f;
constexpr bool kBool = true;
constexpr const char* kStr = "test_string_value";

constexpr const char* kIntRemovedKey = "test_int_removed_key";
constexpr const char* kFloatRemovedKey = "test_float_removed_key";
constexpr const char* kBoolRemovedKey = "test_bool_removed_key";
constexpr const char* kStrRemovedKey = "test_str_removed_key";

JsonConfig* config = nullptr;

void config_setup() {
    config = json_config_alloc();
}

void config_teardown() {
    // The free is where the file is written; it runs outside any test, so say it loudly.
    if(json_config_free(config) != JsonConfigStatusOk) {
        minunit_fail++;
        minunit_print_fail("json_config_free did not write the file back");
    }
    config = nullptr;
}

} // namespace

MU_TEST(json_helper_test_read_default) {
    mu_assert_int_eq(JsonConfigStatusMissing, json_config_open(config, kFile));
    int32_t int_value = 0;
    float float_value = 0;
    bool bool_value = false;
    VexoString* str_value = vexo_string_alloc();
    const JsonConfigStatus int_status = json_config_read_int(config, kDefaultIntKey, &int_value, &kDefaultInt);
    const JsonConfigStatus float_status = json_config_read_number(config, kDefaultFloatKey, &float_value, &kDefaultFloat);
    const JsonConfigStatus bool_status = json_config_read_bool(config, kDefaultBoolKey, &bool_value, &kDefaultBool);
    const JsonConfigStatus str_status = json_config_read_str(config, kDefaultStrKey, str_value, kDefaultStr);
    const bool str_equal = vexo_string_equal_str(str_value, kDefaultStr);
    vexo_string_free(str_value);
    mu_assert_int_eq(JsonConfigStatusMissing, int_status);
    mu_assert_int_eq(kDefaultInt, int_value);
    mu_assert_int_eq(JsonConfigStatusMissing, float_status);
    mu_assert_double_eq(kDefaultFloat, float_value);
    mu_assert_int_eq(JsonConfigStatusMissing, bool_status);
    mu_assert_int_eq(kDefaultBool, bool_value);
    mu_assert_int_eq(JsonConfigStatusMissing, str_status);
    mu_check(str_equal);
}

MU_TEST(json_helper_test_write) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_int(config, kIntKey, kInt));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_number(config, kFloatKey, kFloat));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_bool(config, kBoolKey, kBool));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_str(config, kStrKey, kStr));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_int(config, kIntRemovedKey, 96));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_number(config, kFloatRemovedKey, 2.28f));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_bool(config, kBoolRemovedKey, false));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_str(config, kStrRemovedKey, "test_string_value_2"));
}

MU_TEST(json_helper_test_delete) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kIntRemovedKey));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kFloatRemovedKey));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kBoolRemovedKey));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_delete(config, kStrRemovedKey));
}

namespace {

// Reads every key without defaults; records the statuses and values for the test to check.
struct Readings {
    JsonConfigStatus status[12];
    int32_t ints[3] = {};
    float floats[3] = {};
    bool bools[3] = {};
    bool strs_equal[2] = {};
};

} // namespace

MU_TEST(json_helper_test_read) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_open(config, kFile));
    Readings r{};
    VexoString* text = vexo_string_alloc();
    r.status[0] = json_config_read_int(config, kDefaultIntKey, &r.ints[0], nullptr);
    r.status[1] = json_config_read_number(config, kDefaultFloatKey, &r.floats[0], nullptr);
    r.status[2] = json_config_read_bool(config, kDefaultBoolKey, &r.bools[0], nullptr);
    r.status[3] = json_config_read_str(config, kDefaultStrKey, text, nullptr);
    r.strs_equal[0] = vexo_string_equal_str(text, kDefaultStr);
    r.status[4] = json_config_read_int(config, kIntKey, &r.ints[1], nullptr);
    r.status[5] = json_config_read_number(config, kFloatKey, &r.floats[1], nullptr);
    r.status[6] = json_config_read_bool(config, kBoolKey, &r.bools[1], nullptr);
    r.status[7] = json_config_read_str(config, kStrKey, text, nullptr);
    r.strs_equal[1] = vexo_string_equal_str(text, kStr);
    r.status[8] = json_config_read_int(config, kIntRemovedKey, &r.ints[2], nullptr);
    r.status[9] = json_config_read_number(config, kFloatRemovedKey, &r.floats[2], nullptr);
    r.status[10] = json_config_read_bool(config, kBoolRemovedKey, &r.bools[2], nullptr);
    r.status[11] = json_config_read_str(config, kStrRemovedKey, text, nullptr);
    vexo_string_free(text);
    for(int i = 0; i < 8; i++) {
        mu_assert_int_eq(JsonConfigStatusOk, r.status[i]);
    }
    for(int i = 8; i < 12; i++) {
        mu_assert_int_eq(JsonConfigStatusMissing, r.status[i]);
    }
    mu_assert_int_eq(kDefaultInt, r.ints[0]);
    mu_assert_double_eq(kDefaultFloat, r.floats[0]);
    mu_assert_int_eq(kDefaultBool, r.bools[0]);
    mu_check(r.strs_equal[0]);
    mu_assert_int_eq(kInt, r.ints[1]);
    mu_assert_double_eq(kFloat, r.floats[1]);
    mu_assert_int_eq(kBool, r.bools[1]);
    mu_check(r.strs_equal[1]);
}

MU_TEST_SUITE(json_helper_handle) {
    MU_SUITE_CONFIGURE(config_setup, config_teardown);
    MU_RUN_TEST(json_helper_test_read_default);
    MU_RUN_TEST(json_helper_test_write);
    MU_RUN_TEST(json_helper_test_delete);
    MU_RUN_TEST(json_helper_test_read);
}

MU_TEST(json_helper_test_read_default_single) {
    int32_t int_value = 0;
    float float_value = 0;
    bool bool_value = false;
    VexoString* text = vexo_string_alloc();
    const JsonConfigStatus int_status = json_config_read_single_int(kSingleFile, kDefaultIntKey, &int_value, &kDefaultInt);
    const JsonConfigStatus float_status = json_config_read_single_number(kSingleFile, kDefaultFloatKey, &float_value, &kDefaultFloat);
    const JsonConfigStatus bool_status = json_config_read_single_bool(kSingleFile, kDefaultBoolKey, &bool_value, &kDefaultBool);
    const JsonConfigStatus str_status = json_config_read_single_str(kSingleFile, kDefaultStrKey, text, kDefaultStr);
    const bool str_equal = vexo_string_equal_str(text, kDefaultStr);
    vexo_string_free(text);
    mu_assert_int_eq(JsonConfigStatusMissing, int_status);
    mu_assert_int_eq(kDefaultInt, int_value);
    mu_assert_int_eq(JsonConfigStatusMissing, float_status);
    mu_assert_double_eq(kDefaultFloat, float_value);
    mu_assert_int_eq(JsonConfigStatusMissing, bool_status);
    mu_assert_int_eq(kDefaultBool, bool_value);
    mu_assert_int_eq(JsonConfigStatusMissing, str_status);
    mu_check(str_equal);
}

MU_TEST(json_helper_test_write_single) {
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_int(kSingleFile, kIntKey, kInt));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_number(kSingleFile, kFloatKey, kFloat));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_bool(kSingleFile, kBoolKey, kBool));
    mu_assert_int_eq(JsonConfigStatusOk, json_config_write_single_str(kSingleFile, kStrKey, kStr));
}

MU_TEST(json_helper_test_read_single) {
    Readings r{};
    VexoString* text = vexo_string_alloc();
    r.status[0] = json_config_read_single_int(kSingleFile, kDefaultIntKey, &r.ints[0], nullptr);
    r.status[1] = json_config_read_single_number(kSingleFile, kDefaultFloatKey, &r.floats[0], nullptr);
    r.status[2] = json_config_read_single_bool(kSingleFile, kDefaultBoolKey, &r.bools[0], nullptr);
    r.status[3] = json_config_read_single_str(kSingleFile, kDefaultStrKey, text, nullptr);
    r.strs_equal[0] = vexo_string_equal_str(text, kDefaultStr);
    r.status[4] = json_config_read_single_int(kSingleFile, kIntKey, &r.ints[1], nullptr);
    r.status[5] = json_config_read_single_number(kSingleFile, kFloatKey, &r.floats[1], nullptr);
    r.status[6] = json_config_read_single_bool(kSingleFile, kBoolKey, &r.bools[1], nullptr);
    r.status[7] = json_config_read_single_str(kSingleFile, kStrKey, text, nullptr);
    r.strs_equal[1] = vexo_string_equal_str(text, kStr);
    vexo_string_free(text);
    for(int i = 0; i < 8; i++) {
        mu_assert_int_eq(JsonConfigStatusOk, r.status[i]);
    }
    mu_assert_int_eq(kDefaultInt, r.ints[0]);
    mu_assert_double_eq(kDefaultFloat, r.floats[0]);
    mu_assert_int_eq(kDefaultBool, r.bools[0]);
    mu_check(r.strs_equal[0]);
    mu_assert_int_eq(kInt, r.ints[1]);
    mu_assert_double_eq(kFloat, r.floats[1]);
    mu_assert_int_eq(kBool, r.bools[1]);
    mu_check(r.strs_equal[1]);
}

MU_TEST_SUITE(json_helper_single) {
    MU_RUN_TEST(json_helper_test_read_default_single);
    MU_RUN_TEST(json_helper_test_write_single);
    MU_RUN_TEST(json_helper_test_read_single);
}

int run_minunit_json_helper_test(void) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, kTestDir);
    storage_simply_remove(storage, kFile);
    storage_simply_remove(storage, kSingleFile);
    MU_RUN_SUITE(json_helper_handle);
    MU_RUN_SUITE(json_helper_single);
    storage_simply_remove(storage, kFile);
    storage_simply_remove(storage, kSingleFile);
    storage_simply_remove(storage, kTestDir);
    vexo_record_close(RECORD_STORAGE);
    return MU_EXIT_CODE;
}
