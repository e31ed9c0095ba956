/*
 * Declares with C linkage the functions that the runner's table pairs with suite names; the order
 * here has no effect, as the table alone decides which suite runs when.
 */
#pragma once

// The suites' entry points, for the runner's table.

#ifdef __cplusplus
extern "C" {
#endif

int run_minunit_test_test(void);
int run_minunit_rle_test(void);
int run_minunit_pipe_test(void);
int run_minunit_state_test(void);
int run_minunit_rtc_test(void);
int run_minunit_datetime_test(void);
int run_minunit_misc_test(void);
int run_minunit_storage_test(void);
int run_minunit_json_helper_test(void);
int run_minunit_setting_provider_test(void);
int run_minunit_tar_test(void);
int run_minunit_device_name_test(void);
int run_minunit_rate_limiter_test(void);
int run_minunit_crypto_test(void);

#ifdef __cplusplus
}
#endif
