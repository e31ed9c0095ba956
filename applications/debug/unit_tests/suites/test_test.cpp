// The framework's own suite: checks that always hold, to show the framework and the spinner run.

#include "../minunit.h"
#include "../unit_tests_suites.h"

MU_TEST(test_test_basic) {
    mu_check(1 + 1 == 2);
    mu_assert_string_eq("test", "test");
}

MU_TEST_SUITE(test_suite) {
    MU_RUN_TEST(test_test_basic);
}

int run_minunit_test_test(void) {
    MU_RUN_SUITE(test_suite);
    return MU_EXIT_CODE;
}
