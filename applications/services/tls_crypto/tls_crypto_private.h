#pragma once

// The service's state, its messages on the link and its requests, shared by its files and its
// tests.

#include "tls_crypto.h"

#include <intercom.h>

#include <core/api_lock.h>
#include <core/message_queue.h>

#include <atomic>

#define TLS_CRYPTO_TAG "TlsCrypto"
/** How long a caller waits for room in the queue, and how long the service waits for an answer
 * once the request went out. */
#define TLS_CRYPTO_QUEUE_TIMEOUT_MS 1000u
#define TLS_CRYPTO_TX_TIMEOUT_MS 1000u
#define TLS_CRYPTO_ANSWER_TIMEOUT_MS 1000u
/** How long the link's receive thread waits for room for a response. */
#define TLS_CRYPTO_RESPONSE_QUEUE_TIMEOUT_MS 100u

typedef enum {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
} TlsCryptoRequestType;

/** What the co-processor gets: always 812 bytes, little-endian. */
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t pad0;
    uint16_t id;
    uint8_t key_id;
    uint8_t pad1[3];
    uint8_t message[TLS_CRYPTO_MESSAGE_MAX];
    uint32_t message_length;
} TlsCryptoRequest;

static_assert(sizeof(TlsCryptoRequest) == 812, "a request is 812 bytes on the link");

/** What it answers: always 808 bytes; the record after the header depends on the type. */
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t status;
    uint16_t id;
    union {
        TlsCryptoCertificate certificate;
        TlsCryptoSignature signature;
    };
} TlsCryptoResponse;

static_assert(sizeof(TlsCryptoResponse) == 808, "a response is 808 bytes on the link");
static_assert(sizeof(TlsCryptoCertificate) == 804 && sizeof(TlsCryptoSignature) == 84,
              "the records are packed as on the link");

/** A caller's request; the pointers are the caller's and live while it waits. */
typedef struct {
    TlsCryptoRequestType type;
    TlsCryptoStatus* status;
    VexoApiLock lock;
    union {
        struct {
            TlsCryptoKeyId key_id;
            TlsCryptoCertificate* certificate;
        } get_certificate;
        struct {
            TlsCryptoKeyId key_id;
            const void* data;
            size_t data_len;
            TlsCryptoSignature* signature;
        } sign;
    };
} TlsCryptoApiMessage;

/** What the service counts of the responses it did not hand to a caller. */
typedef struct {
    uint32_t wrong_size;   /* not 808 bytes */
    uint32_t dropped;      /* no room in the response queue within 100 ms */
    uint32_t stale;        /* type or id of another request */
    uint32_t invalid;      /* a status or a length that does not fit */
    uint32_t timeouts;     /* requests not sent completely, or not answered in time */
} TlsCryptoCounters;

struct TlsCrypto {
    VexoMessageQueue* api_queue;      /* 1 entry of TlsCryptoApiMessage */
    VexoMessageQueue* response_queue; /* 1 entry of TlsCryptoResponse */
    IntercomChannel* intercom_ch;
    std::atomic<uint16_t> current_request_id; /* written by the service thread only */
    std::atomic<uint32_t> wrong_size;
    std::atomic<uint32_t> dropped;
    std::atomic<uint32_t> stale;
    std::atomic<uint32_t> invalid;
    std::atomic<uint32_t> timeouts;
};

/** A service without a channel; tls_crypto_open_channel gives it one. */
TlsCrypto* tls_crypto_alloc(void);
/** Once its thread has stopped (tls_crypto_stop) and no caller is left. */
void tls_crypto_free(TlsCrypto* instance);
/** Opens the TLS-crypto channel of `intercom` with the service's receiver (blocks while the link
 * comes up). */
void tls_crypto_open_channel(TlsCrypto* instance, Intercom* intercom);
/** Serves requests on the calling thread until tls_crypto_stop. */
void tls_crypto_run(TlsCrypto* instance);
/** Asks the loop to return after the requests queued before; waits for room in the queue. */
void tls_crypto_stop(TlsCrypto* instance);
/** The channel's receiver (link receive thread; context: the service). */
void tls_crypto_receive(const void* data, size_t data_size, void* context);
TlsCryptoCounters tls_crypto_get_counters(TlsCrypto* instance);
