// The contract of the device-name validator, called directly: names that must be taken, then
// names that must be refused with their error.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <device_name.h>

namespace {

// One name and the exact error the validator has to give for it.
struct NameCase {
    const char* name;
    DeviceNameError expected;
};

// The row of exactly 20 characters holds the upper limit; its counterpart of 21 is in the refused
// table.
const NameCase kAccepted[] = {
    {"KUVO Bar", DeviceNameErrorNone},
    {"Team's KUVO Bar", DeviceNameErrorNone},
    {":) :( ;_; ._. -_=", DeviceNameErrorNone},
    {"20chr, just undr lim", DeviceNameErrorNone},
    {"KUVO Bar nr. 42", DeviceNameErrorNone},
};

// The Cyrillic name takes 19 bytes in UTF-8, so it is within 20 counted either way, and its
// characters alone are the reason for refusal.
const NameCase kRefused[] = {
    {"21chr, just ovr limit", DeviceNameErrorTooLong},
    {"Very very very very very very very very very long name", DeviceNameErrorTooLong},
    {"            ", DeviceNameErrorOnlySpaces},
    {" ", DeviceNameErrorOnlySpaces},
    {"", DeviceNameErrorEmpty},
    {"Привет Мир", DeviceNameErrorIllegalChar},
};

} // namespace

MU_TEST(device_name_test_validation_basic) {
    for (const NameCase& test : kAccepted) {
        // A failure shows the two error numbers, not the name, and ends the test.
        mu_assert_int_eq(test.expected, device_name_validate(test.name));
    }
    for (const NameCase& test : kRefused) {
        mu_assert_int_eq(test.expected, device_name_validate(test.name));
    }
}

MU_TEST_SUITE(device_name_suite) {
    MU_RUN_TEST(device_name_test_validation_basic);
}

int run_minunit_device_name_test(void) {
    MU_RUN_SUITE(device_name_suite);
    return MU_EXIT_CODE;
}
