#pragma once

/*
 * The co-processor's TLS-key service: it holds the device's TLS key and certificates (made in the
 * co-processor folder at the first start, coprocessor_tls_keys.h) and answers each 812-byte
 * request on the TLS-crypto channel with an 808-byte response carrying the request's type and
 * id: GetCertificate with key id 0 (intermediate) or 1 (device) gives the certificate's DER;
 * SignMessage hashes the whole message (1 to 800 bytes) with SHA-256 and signs it with the
 * device key (DER, at most 72 bytes). A bad key id (signing with the intermediate's included), a
 * bad length or an unknown type gets status 2 and nothing else. No key ever leaves: responses
 * carry certificates and signatures only. Requests of another size are counted and ignored.
 *
 * Faults for tests and people, each for the next answer unless held: a delay (the answer leaves
 * `delay_ms` later while later requests are answered at once), a reused earlier id (a refusal
 * carrying the previous request's id goes first), a wrong response size, an oversized length
 * field; and refusing every request (status 2) until cleared.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorTlsCrypto CoprocessorTlsCrypto;

#define COPROCESSOR_TLS_DELAY_DEFAULT_MS 1500u
#define COPROCESSOR_TLS_DELAY_MAX_MS 60000u

typedef enum {
    CoprocessorTlsFaultNone = 0,
    CoprocessorTlsFaultDelay = 1,
    CoprocessorTlsFaultReuseId = 2,
    CoprocessorTlsFaultRefuse = 3,     /* held until cleared */
    CoprocessorTlsFaultWrongSize = 4,
    CoprocessorTlsFaultOversizedLength = 5,
    CoprocessorTlsFaultCount = 6,
} CoprocessorTlsFault;

typedef struct {
    bool keys;            /* the key material could be read or made */
    uint32_t requests;    /* well-sized requests */
    uint32_t answered;    /* responses sent, delayed and faulty ones included */
    uint32_t refused;     /* answered with status 2 */
    uint32_t malformed;   /* requests of another size */
    uint32_t unanswered;  /* answers that could not go out (the channel not announced) */
    uint32_t pending;     /* delayed answers still to go */
    CoprocessorTlsFault fault;
    uint32_t delay_ms;
    uint32_t wrong_size;
} CoprocessorTlsCryptoStats;

/** Serves the TLS-crypto channel of `coprocessor` with the keys of `folder` (the co-processor
 * folder); registers with `model` for the times of delayed answers. Never NULL; without key
 * material (logged) every request is answered with status 2. */
CoprocessorTlsCrypto* coprocessor_tls_crypto_alloc(BoardModel* model, Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_tls_crypto_free(CoprocessorTlsCrypto* tls);
/** The control command "tls_crypto". False when taken. */
bool coprocessor_tls_crypto_add_commands(CoprocessorTlsCrypto* tls, BoardControl* control);

/** Sets the fault for the next answer (Refuse: for every answer until None). `delay_ms`
 * (1 to COPROCESSOR_TLS_DELAY_MAX_MS) is read for Delay, `size` (1 to 1019, not 808) for
 * WrongSize; false, nothing changed, when out of range. */
bool coprocessor_tls_crypto_set_fault(CoprocessorTlsCrypto* tls, CoprocessorTlsFault fault, uint32_t delay_ms,
                                      uint32_t size);
CoprocessorTlsCryptoStats coprocessor_tls_crypto_get_stats(const CoprocessorTlsCrypto* tls);

#ifdef __cplusplus
}
#endif
