#pragma once

/*
 * The self-checks the co-processor's crypto test shell runs: each does the real computation (with
 * OpenSSL) and compares it with a known answer or verifies what it made, so a broken crypto
 * library fails here as it would on the chip.
 *
 * Pure; any thread.
 */

#include <string_view>

namespace coprocessor {

/** Whether `name` is a check: "aes", "ecdsa", "sha", "hmac", "csr" or "mbedtls_edsa". */
bool crypto_check_known(std::string_view name);
/** Runs the check `name`; false when it fails or the name is unknown. */
bool crypto_check_run(std::string_view name);

} // namespace coprocessor
