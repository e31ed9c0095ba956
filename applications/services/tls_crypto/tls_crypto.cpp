// The TLS-crypto service: one request at a time to the co-processor, each answered (or given up)
// before the next goes out.

#include "tls_crypto_private.h"

#include <mbedtls_patch.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstring>

namespace {

// Carries certificate and signing requests from callers' threads to the co-processor and the
// answers back. A caller queues a message that points to its own status and result record, then
// sleeps on an event flag. The loop in tls_crypto_run() takes one message at a time, sends a
// request with a new id, waits for the matching response, writes through those pointers and sets
// the flag. Responses arrive through tls_crypto_receive(), which passes them to the loop by a
// second queue. The channel must be open before the loop serves its first message.
constexpr uint32_t kAnswered = 1u << 1;

const char* request_name(TlsCryptoRequestType type) {
    return type == TlsCryptoRequestTypeGetCertificate ? "GetCertificate" : "SignMessage";
}

TlsCryptoKeyId key_of(const TlsCryptoApiMessage& message) {
    return message.type == TlsCryptoRequestTypeGetCertificate ? message.get_certificate.key_id : message.sign.key_id;
}

TlsCryptoRequest build_request(const TlsCryptoApiMessage& message, uint16_t id) {
    // Zeroed first, so the fields that a certificate request does not use go out as zeros.
    TlsCryptoRequest request{};
    request.type = static_cast<uint8_t>(message.type);
    request.id = id;
    request.key_id = static_cast<uint8_t>(key_of(message));
    if (message.type == TlsCryptoRequestTypeSignMessage) {
        // The length was checked against TLS_CRYPTO_MESSAGE_MAX in tls_crypto_sign(). The data is
        // still the caller's own buffer, which stays valid because the caller sleeps until the
        // flag is set.
        std::memcpy(request.message, message.sign.data, message.sign.data_len);
        request.message_length = static_cast<uint32_t>(message.sign.data_len);
    }
    return request;
}

// Takes responses until the one that answers `request`, but only until 1000 ms after the request
// went out: a co-processor that keeps sending answers to other requests must not hold the caller.
bool await_answer(TlsCrypto* instance, const TlsCryptoRequest& request, uint32_t sent_at, TlsCryptoResponse* response) {
    for (;;) {
        // Unsigned subtraction stays right when the tick counter wraps: sent at 0xFFFFFFF0 and
        // read at 0x10, it gives 32.
        const uint32_t elapsed = vexo_get_tick() - sent_at;
        // Each round waits only for what is left: a wrong answer after 300 ms leaves 700 of the
        // 1000. Testing the elapsed time first keeps that subtraction from going below zero.
        if (elapsed >= TLS_CRYPTO_ANSWER_TIMEOUT_MS
            || vexo_message_queue_get(instance->response_queue, response, TLS_CRYPTO_ANSWER_TIMEOUT_MS - elapsed)
                   != VexoStatusOk) {
            return false;
        }
        if (response->type == request.type && response->id == request.id) {
            return true;
        }
        // Most likely the late answer to a request that timed out earlier.
        instance->stale.fetch_add(1);
        VEXO_LOG_D(TLS_CRYPTO_TAG, "%s (%hu): answer to %hu discarded", request_name(static_cast<TlsCryptoRequestType>(request.type)),
                   request.id, response->id);
    }
}

// The caller's records are copied from fixed records whose users read `length` bytes: lengths
// and statuses beyond what the records and the status can hold are refused, nothing copied.
TlsCryptoStatus take_answer(TlsCrypto* instance, const TlsCryptoApiMessage& message, const TlsCryptoResponse& response) {
    const char* name = request_name(message.type);
    const uint32_t length = message.type == TlsCryptoRequestTypeGetCertificate ? response.certificate.length
                                                                                : response.signature.length;
    const uint32_t room = message.type == TlsCryptoRequestTypeGetCertificate ? TLS_CRYPTO_CERTIFICATE_SIZE
                                                                              : TLS_CRYPTO_SIGNATURE_SIZE;
    // A length equal to the record's size is still accepted. The status is compared with
    // TlsCryptoStatusErrorInternal as the highest value a response may carry.
    if (response.status > TlsCryptoStatusErrorInternal || length > room) {
        instance->invalid.fetch_add(1);
        VEXO_LOG_E(TLS_CRYPTO_TAG, "%s (%hu): answer with status %u and length %lu refused", name, response.id,
                   response.status, static_cast<unsigned long>(length));
        return TlsCryptoStatusErrorInternal;
    }
    // The whole record is copied whatever the accepted status is, so a failed request may also
    // change the caller's record; the status must be looked at first.
    if (message.type == TlsCryptoRequestTypeGetCertificate) {
        *message.get_certificate.certificate = response.certificate;
    } else {
        *message.sign.signature = response.signature;
    }
    const auto status = static_cast<TlsCryptoStatus>(response.status);
    if (status == TlsCryptoStatusOk) {
        VEXO_LOG_D(TLS_CRYPTO_TAG, "%s OK", name);
    } else {
        VEXO_LOG_E(TLS_CRYPTO_TAG, "%s (%hu) failed with error: %d", name, response.id, static_cast<int>(status));
    }
    return status;
}

void serve(TlsCrypto* instance, const TlsCryptoApiMessage& message) {
    // The id has 16 bits in the request, so 0 follows 65535.
    const TlsCryptoRequest request = build_request(message, instance->current_request_id.fetch_add(1));
    TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
    const size_t sent = intercom_tx(instance->intercom_ch, &request, sizeof request, TLS_CRYPTO_TX_TIMEOUT_MS);
    // Taken after the send, so that time spent waiting for the link does not shorten the wait for
    // the answer. A send that was cut short skips the wait and ends as a timeout.
    const uint32_t sent_at = vexo_get_tick();
    TlsCryptoResponse response;
    if (sent == sizeof request && await_answer(instance, request, sent_at, &response)) {
        status = take_answer(instance, message, response);
    } else {
        instance->timeouts.fetch_add(1);
        VEXO_LOG_W(TLS_CRYPTO_TAG, "%s (%hu) %s", request_name(message.type), request.id,
                   sent == sizeof request ? "not answered in time" : "not sent");
    }
    *message.status = status;
    // Must come last: once the flag is set the caller may free the lock and return, and the
    // pointers in the message then lead nowhere.
    vexo_event_flag_set(message.lock, kAnswered);
}

TlsCryptoStatus request(TlsCrypto* instance, TlsCryptoApiMessage& message) {
    // This is what the caller gets if the service does not take the message in time.
    TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message.status = &status;
    message.lock = lock;
    if (vexo_message_queue_put(instance->api_queue, &message, TLS_CRYPTO_QUEUE_TIMEOUT_MS) != VexoStatusOk) {
        // Nobody else will set the flag for a message that was not queued, so it is set here and
        // the wait below returns at once.
        vexo_event_flag_set(lock, kAnswered);
    }
    // The wait has no limit because the service holds pointers into this stack frame; leaving
    // early would let it write to memory that is no longer ours.
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
    return status;
}

bool valid_key(TlsCryptoKeyId key_id) {
    return key_id == TlsCryptoKeyIdIntermediate || key_id == TlsCryptoKeyIdDevice;
}

} // namespace

// Each queue holds one item. While one request is served, a second can wait in the queue and
// further callers block in the put, up to their timeout.
TlsCrypto* tls_crypto_alloc(void) {
    auto* instance = new TlsCrypto{};
    instance->api_queue = vexo_message_queue_alloc(1, sizeof(TlsCryptoApiMessage));
    instance->response_queue = vexo_message_queue_alloc(1, sizeof(TlsCryptoResponse));
    return instance;
}

// The loop must have returned and no response may still be coming in, because both use the queues
// freed here.
void tls_crypto_free(TlsCrypto* instance) {
    vexo_message_queue_free(instance->api_queue);
    vexo_message_queue_free(instance->response_queue);
    delete instance;
}

// The instance goes along as the callback's context, so it has to outlive the channel's use of it.
void tls_crypto_open_channel(TlsCrypto* instance, Intercom* intercom) {
    vexo_check(instance != nullptr && intercom != nullptr);
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_receive, instance);
}

void tls_crypto_run(TlsCrypto* instance) {
    for (;;) {
        TlsCryptoApiMessage message;
        vexo_check(vexo_message_queue_get(instance->api_queue, &message, VexoWaitForever) == VexoStatusOk);
        // Every caller waits on a lock; a message without one asks the loop to return (tests
        // only: the device's service serves for ever).
        if (message.lock == nullptr) {
            return;
        }
        serve(instance, message);
    }
}

// The zeroed message has a null lock, which ends the loop. Requests queued earlier are served
// first, and this returns without waiting for the loop to end.
void tls_crypto_stop(TlsCrypto* instance) {
    const TlsCryptoApiMessage message{};
    vexo_check(vexo_message_queue_put(instance->api_queue, &message, VexoWaitForever) == VexoStatusOk);
}

void tls_crypto_receive(const void* data, size_t data_size, void* context) {
    auto* instance = static_cast<TlsCrypto*>(context);
    // The queue is given a pointer without a size and takes a whole item from it, so a shorter
    // buffer would be read past its end.
    if (data_size != sizeof(TlsCryptoResponse)) {
        instance->wrong_size.fetch_add(1);
        VEXO_LOG_W(TLS_CRYPTO_TAG, "Response of %u bytes ignored", static_cast<unsigned>(data_size));
        return;
    }
    // A full queue holds up the link's callback for a limited time, after which the response is
    // dropped. If it was the awaited one, its request ends as a timeout.
    if (vexo_message_queue_put(instance->response_queue, data, TLS_CRYPTO_RESPONSE_QUEUE_TIMEOUT_MS) != VexoStatusOk) {
        instance->dropped.fetch_add(1);
        VEXO_LOG_W(TLS_CRYPTO_TAG, "Dropping response");
    }
}

TlsCryptoCounters tls_crypto_get_counters(TlsCrypto* instance) {
    vexo_check(instance != nullptr);
    // The values are read one after another, so they need not belong to the same moment while the
    // service runs. Their order has to match the fields of TlsCryptoCounters.
    return {instance->wrong_size.load(), instance->dropped.load(), instance->stale.load(), instance->invalid.load(),
            instance->timeouts.load()};
}

extern "C" {

int32_t tls_crypto_srv(void* context) {
    (void)context;
    // The TLS library reaches the device key through the signing hook's provider: loaded here,
    // once, for every TLS user of the firmware (a user that may come first loads it too).
    if (!mbedtls_patch_provider_load(nullptr)) {
        // The service goes on, since answering requests does not need the hook.
        VEXO_LOG_E(TLS_CRYPTO_TAG, "TLS signing hook not loaded");
    }
    TlsCrypto* instance = tls_crypto_alloc();
    // Published first: callers queue while the link comes up instead of waiting for the record.
    vexo_record_create(RECORD_TLS_CRYPTO, instance);
    // The channel is opened before the loop starts, so requests that were queued in the meantime
    // find intercom_ch set.
    tls_crypto_open_channel(instance, static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD)));
    tls_crypto_run(instance);
    return 0;
}

// Blocks until the service has answered or given up. It must not be called from the service's own
// thread, which would wait for itself. Bad arguments fail the check instead of returning a status.
TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* instance, TlsCryptoKeyId key_id,
                                           TlsCryptoCertificate* certificate) {
    vexo_check(instance != nullptr && valid_key(key_id) && certificate != nullptr);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoRequestTypeGetCertificate;
    message.get_certificate.key_id = key_id;
    message.get_certificate.certificate = certificate;
    return request(instance, message);
}

TlsCryptoStatus tls_crypto_sign(TlsCrypto* instance, TlsCryptoKeyId key_id, const void* message_data,
                                size_t message_len, TlsCryptoSignature* signature) {
    // An empty or too long message fails the check here, so a caller with input of unknown length
    // has to test it first, as device_key_sign() does.
    vexo_check(instance != nullptr && valid_key(key_id) && message_data != nullptr && message_len >= 1
               && message_len <= TLS_CRYPTO_MESSAGE_MAX && signature != nullptr);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoRequestTypeSignMessage;
    message.sign.key_id = key_id;
    // Only the pointer is passed on, so the data must stay unchanged until the call returns.
    message.sign.data = message_data;
    message.sign.data_len = message_len;
    message.sign.signature = signature;
    return request(instance, message);
}

} // extern "C"
