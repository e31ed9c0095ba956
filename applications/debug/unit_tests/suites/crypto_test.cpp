// The co-processor's cryptographic self-checks, driven through its own shell: each test attaches
// a fresh pipe, types commands and looks for the answer before the next prompt.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <cli_intercom.h>
#include <pipe.h>

#include <core/log.h>
#include <core/record.h>

#include <cstring>
#include <string>

#define TAG "CryptoTest"

#define CLI_PROMPT "\r\n917>: "
#define CRYPTO_TEST_PROMPT "\r\ncrypto_test>: "

namespace {

constexpr size_t kPipeSize = 512;
// The shell client publishes its record once the link is up.
constexpr uint32_t kRecordWaitMs = 5000;

PipeSide* pipe = nullptr;
CliIntercom* shell = nullptr;

// Reads until `expected` or either prompt; only `expected` is success (it ranks first, so an
// answer that ends in a prompt still counts).
bool wait_for(const char* expected) {
    VEXO_LOG_D(TAG, "expecting: \"%s\"", expected);
    const char* const texts[] = {expected, CLI_PROMPT, CRYPTO_TEST_PROMPT};
    const PipeDiscardUntilResult result = pipe_discard_until_either(pipe, texts, 3);
    if(!result.success) {
        VEXO_LOG_E(TAG, "broken pipe");
        return false;
    }
    if(result.found_idx != 0) {
        VEXO_LOG_E(TAG, "recevied cli prompt");
        return false;
    }
    return true;
}

// Waits for `prompt` (an empty one is found at once), then types `command` and CR.
bool send_cmd(PipeSide* side, const char* command, const char* prompt) {
    if(!wait_for(prompt)) return false;
    VEXO_LOG_D(TAG, "sending cmd: \"%s\"", command);
    const std::string line = std::string(command) + "\r";
    if(pipe_send(side, line.data(), line.size()) != line.size()) {
        VEXO_LOG_E(TAG, "error sending cmd");
        return false;
    }
    return true;
}

// A fresh pipe on the co-processor's shell for one test; false when the shell cannot be had, and
// then the test must fail: a test that did not run has not passed.
bool attach() {
    shell = static_cast<CliIntercom*>(vexo_record_open_timeout(RECORD_CLI_INTERCOM, kRecordWaitMs));
    if(shell == nullptr) return false;
    const PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    if(cli_intercom_spawn(shell, bundle.bobs_side, true) != CliIntercomSpawnStatusOk) {
        // Not attached, so not closed by the client either.
        pipe_free(bundle.bobs_side);
        pipe_free(bundle.alices_side);
        vexo_record_close(RECORD_CLI_INTERCOM);
        shell = nullptr;
        return false;
    }
    pipe = bundle.alices_side;
    return true;
}

void setup() {
    pipe = nullptr;
    shell = nullptr;
    attach();
}

void teardown() {
    if(shell == nullptr) return;
    // A test that gave up may have left the shell running; breaking the pipe detaches it.
    if(minunit_status) pipe_close(pipe);
    cli_intercom_join(shell);
    pipe_free(pipe);
    pipe = nullptr;
    vexo_record_close(RECORD_CLI_INTERCOM);
    shell = nullptr;
}

// One crypto command: enter the crypto shell, run `command`, expect SUCCESS, leave both shells.
// On the failure paths the exits are typed without waiting, so the shell ends whatever state the
// command left it in.
#define CRYPTO_COMMAND(command)                                                                   \
    do {                                                                                          \
        mu_assert(shell != nullptr, "shell busy");                                                \
        mu_check(send_cmd(pipe, "crypto_test", CLI_PROMPT));                                      \
        if(!send_cmd(pipe, command, CRYPTO_TEST_PROMPT)) {                                        \
            mu_check(send_cmd(pipe, "exit", ""));                                                 \
            mu_fail("command failed");                                                            \
        }                                                                                         \
        if(!wait_for("\r\nSUCCESS")) {                                                            \
            mu_check(send_cmd(pipe, "exit", ""));                                                 \
            mu_check(send_cmd(pipe, "exit", CLI_PROMPT));                                         \
            mu_fail("command failed");                                                            \
        }                                                                                         \
        mu_check(send_cmd(pipe, "exit", CRYPTO_TEST_PROMPT));                                     \
        mu_check(send_cmd(pipe, "exit", CLI_PROMPT));                                             \
    } while(0)

MU_TEST(crypto_echo_test) {
    mu_assert(shell != nullptr, "shell busy");
    mu_check(send_cmd(pipe, "echo hello", CLI_PROMPT));
    if(!wait_for("\r\nhello")) {
        mu_check(send_cmd(pipe, "exit", ""));
        mu_fail("echo command failed");
    }
    mu_check(send_cmd(pipe, "exit", CLI_PROMPT));
}

MU_TEST(crypto_aes_test) {
    CRYPTO_COMMAND("aes");
}

MU_TEST(crypto_ecdsa_test) {
    CRYPTO_COMMAND("ecdsa");
}

MU_TEST(crypto_sha_test) {
    CRYPTO_COMMAND("sha");
}

MU_TEST(crypto_hmac_test) {
    CRYPTO_COMMAND("hmac");
}

MU_TEST(crypto_csr_test) {
    CRYPTO_COMMAND("csr");
}

MU_TEST(crypto_mbedtls_edsa_test) {
    CRYPTO_COMMAND("mbedtls_edsa");
}

MU_TEST_SUITE(crypto_suite) {
    MU_SUITE_CONFIGURE(setup, teardown);
    MU_RUN_TEST(crypto_echo_test);
    MU_RUN_TEST(crypto_aes_test);
    MU_RUN_TEST(crypto_ecdsa_test);
    MU_RUN_TEST(crypto_sha_test);
    MU_RUN_TEST(crypto_hmac_test);
    MU_RUN_TEST(crypto_csr_test);
    MU_RUN_TEST(crypto_mbedtls_edsa_test);
}

} // namespace

int run_minunit_crypto_test(void) {
    MU_RUN_SUITE(crypto_suite);
    return MU_EXIT_CODE;
}
