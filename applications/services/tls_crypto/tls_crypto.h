#pragma once

/*
 * The device's TLS keys, held by the co-processor: the intermediate and device certificates, and
 * signatures of a message with the device key, asked for over the link's TLS-crypto channel. The
 * private keys never leave the co-processor; this service only carries requests and answers.
 *
 * The service thread "TlsCryptoSrv" (record "tls_crypto") serves one request after another: a
 * caller's request waits in a one-entry queue, goes out as one 812-byte message with an id of its
 * own, and is answered by the co-processor's 808-byte response carrying that id. Answers to
 * earlier requests, answers of another size and answers whose lengths do not fit their records
 * are never handed to a caller.
 *
 * Any thread may call; every call blocks. A call waits at most 1000 ms for room in the queue
 * (the queue holds one request besides the one being served), then at most 1000 ms for its
 * answer once its request went out.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TLS_CRYPTO "tls_crypto"

typedef enum {
    TlsCryptoStatusOk = 0,
    /** The queue stayed full, the request could not be sent, or no answer came in time. */
    TlsCryptoStatusErrorTimeout = 1,
    /** The co-processor refused, or its answer did not make sense. */
    TlsCryptoStatusErrorInternal = 2,
} TlsCryptoStatus;

typedef enum {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
} TlsCryptoKeyId;

#define TLS_CRYPTO_CERTIFICATE_SIZE 800u
#define TLS_CRYPTO_SIGNATURE_SIZE 80u
/** The longest message one signature covers. */
#define TLS_CRYPTO_MESSAGE_MAX 800u

/** A certificate in DER: `length` (at most 800) bytes of `bytes` count. */
typedef struct {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_SIZE];
    uint32_t length;
} TlsCryptoCertificate;

/** A signature as the co-processor makes it (ECDSA, DER): `length` (at most 80) bytes count. */
typedef struct {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE];
    uint32_t length;
} TlsCryptoSignature;

typedef struct TlsCrypto TlsCrypto;

/** The service's entry: creates the service, publishes "tls_crypto", opens the link's channel
 * (waiting while the link comes up) and serves for ever. */
int32_t tls_crypto_srv(void* context);

/** The certificate of `key_id` into `certificate`: Ok with the whole record filled. Without an
 * answer, or with one that does not fit the record, the record is left as it was (ErrorTimeout,
 * ErrorInternal); the co-processor's own failure status comes back with the record it sent.
 * A key id other than 0 or 1, or a NULL argument, stops the system. */
TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* instance, TlsCryptoKeyId key_id,
                                           TlsCryptoCertificate* certificate);

/** Signs `message_len` (1 to 800) bytes with the key of `key_id` (the co-processor signs with
 * the device key only; it hashes the message itself): Ok with `signature` filled. A key id other
 * than 0 or 1, a length outside 1 to 800, or a NULL argument stops the system. */
TlsCryptoStatus tls_crypto_sign(TlsCrypto* instance, TlsCryptoKeyId key_id, const void* message,
                                size_t message_len, TlsCryptoSignature* signature);

#ifdef __cplusplus
}
#endif
