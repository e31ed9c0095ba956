// The "tls_crypto_test" command: signs random messages with the device key until stopped,
// reporting failures, recoveries and runs of failures.

#include "tls_crypto.h"

#include <cli.h>

#include <core/kernel.h>
#include <core/record.h>
#include <vexo_hal_random.h>

#include <cstdio>

namespace {

constexpr unsigned long kErrorsPerRetry = 64;
constexpr unsigned kRetriesMax = 10;
constexpr uint32_t kRetryPauseMs = 1000;

} // namespace

extern "C" void tls_crypto_test_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    auto* tls = static_cast<TlsCrypto*>(vexo_record_open(RECORD_TLS_CRYPTO));
    uint8_t message[TLS_CRYPTO_MESSAGE_MAX];
    unsigned long errors = 0;
    unsigned retries = 0;
    uint32_t started = vexo_get_tick();
    while (retries < kRetriesMax && !cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        vexo_hal_random_fill_buf(message, sizeof message);
        TlsCryptoSignature signature;
        if (tls_crypto_sign(tls, TlsCryptoKeyIdDevice, message, sizeof message, &signature) == TlsCryptoStatusOk) {
            if (errors > 0) {
                std::printf("\033[32mRecovered after %lu errors\r\n\033[0m", errors);
                errors = 0;
            }
            continue;
        }
        std::printf("\033[31mFailed to sign data\r\n\033[0m");
        // Every 64th failure in a row, not only the first: a co-processor that keeps refusing
        // ends the command after the last retry.
        if (++errors % kErrorsPerRetry == 0) {
            std::printf("\033[33mMax error count reached in %lu s, retrying ...\r\n\033[0m",
                        static_cast<unsigned long>((vexo_get_tick() - started) / 1000));
            vexo_delay_ms(kRetryPauseMs);
            ++retries;
            started = vexo_get_tick();
        }
    }
    vexo_record_close(RECORD_TLS_CRYPTO);
}
