#pragma once

// The device's side of TLS 1.3 handshakes in tests and benchmarks: a client whose key is the
// co-processor's device key through the signing hook and the TLS-crypto service, as the MQTT
// client will make it, with a record of what the key's operation received and of the handshake
// messages before it.

#include "mbedtls_patch.h"
#include "tls_crypto.h"
#include "tls_test_pki.h"

#include <core/record.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tls_client {

using Bytes = std::vector<uint8_t>;

// One call of the key's operation: the hash it was given, the content, and the handshake
// messages sent and received before the call (what the transcript hash covers).
struct SignCall {
    MbedtlsPatchMdType md;
    Bytes content;
    Bytes transcript;
};

// Off until started: a benchmark's thousands of handshakes keep nothing.
class Recorder {
public:
    static Recorder& get() {
        static Recorder instance;
        return instance;
    }
    // Forgets what was recorded and records from now on.
    void start() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        transcript_.clear();
        on_ = true;
    }
    void add_message(const void* bytes, size_t size) {
        std::lock_guard lock(mutex_);
        if (!on_) {
            return;
        }
        transcript_.insert(transcript_.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    }
    void add_call(MbedtlsPatchMdType md, const unsigned char* content, size_t size) {
        std::lock_guard lock(mutex_);
        if (!on_) {
            return;
        }
        calls_.push_back({md, Bytes(content, content + size), transcript_});
    }
    std::vector<SignCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    bool on_ = false;
    std::vector<SignCall> calls_;
    Bytes transcript_;
};

// The operation of the device key: SHA-256 only, the whole content signed by the co-processor
// through the service (which the firmware publishes as "tls_crypto").
inline int device_key_sign(MbedtlsPatchMdType md, const unsigned char* message, size_t message_len, unsigned char* sig,
                           size_t sig_size, size_t* sig_len) {
    Recorder::get().add_call(md, message, message_len);
    if (md != MbedtlsPatchMdSha256 || message_len == 0 || message_len > TLS_CRYPTO_MESSAGE_MAX) {
        return -1;
    }
    auto* tls = static_cast<TlsCrypto*>(vexo_record_open(RECORD_TLS_CRYPTO));
    TlsCryptoSignature signature;
    const TlsCryptoStatus status = tls_crypto_sign(tls, TlsCryptoKeyIdDevice, message, message_len, &signature);
    vexo_record_close(RECORD_TLS_CRYPTO);
    if (status != TlsCryptoStatusOk) {
        return status == TlsCryptoStatusErrorTimeout ? -2 : -3;
    }
    if (signature.length > sig_size) {
        return -4;
    }
    std::memcpy(sig, signature.bytes, signature.length);
    *sig_len = signature.length;
    return 0;
}

// The device's chain as the service gives it: slot 1 (the device), then slot 0 (the
// intermediate). A firmware thread only.
struct Chain {
    tls_test::Cert leaf{nullptr, X509_free};
    tls_test::Cert intermediate{nullptr, X509_free};
};

inline bool chain_from_service(TlsCrypto* tls, Chain* chain) {
    TlsCryptoCertificate certificate;
    if (tls_crypto_get_certificate(tls, TlsCryptoKeyIdDevice, &certificate) != TlsCryptoStatusOk) {
        return false;
    }
    chain->leaf = tls_test::certificate_of_der(certificate.bytes, certificate.length);
    if (tls_crypto_get_certificate(tls, TlsCryptoKeyIdIntermediate, &certificate) != TlsCryptoStatusOk) {
        return false;
    }
    chain->intermediate = tls_test::certificate_of_der(certificate.bytes, certificate.length);
    return chain->leaf && chain->intermediate;
}

// What one connection came to.
struct Outcome {
    bool connected = false; // the client finished its handshake
    bool ticket = false;    // the server sent a session ticket: it accepted the client
    std::string reply;      // what the server sent back
    int alert_sent = -1;    // the last fatal alert's description, or -1
    int alert_received = -1;
    long elapsed_ms = 0;
    std::string error;      // the first TLS error on the client's side
};

inline void on_info(const SSL* ssl, int where, int value) {
    auto* outcome = static_cast<Outcome*>(SSL_get_app_data(ssl));
    // Fatal alerts only: a server that closes its side in order sends a warning (close_notify).
    if (outcome == nullptr || (where & SSL_CB_ALERT) == 0 || (value >> 8) != SSL3_AL_FATAL) {
        return;
    }
    ((where & SSL_CB_WRITE) != 0 ? outcome->alert_sent : outcome->alert_received) = value & 0xFF;
}

inline int on_new_session(SSL* ssl, SSL_SESSION*) {
    if (auto* outcome = static_cast<Outcome*>(SSL_get_app_data(ssl)); outcome != nullptr) {
        outcome->ticket = true;
    }
    return 0;
}

inline void on_message(int write_p, int, int content_type, const void* bytes, size_t size, SSL*, void*) {
    (void)write_p;
    if (content_type == SSL3_RT_HANDSHAKE) {
        Recorder::get().add_message(bytes, size);
    }
}

// A TLS 1.3-only client: one cipher suite, the server checked against `server_ca`, `leaf` with
// `intermediate` (may be NULL) as its chain and `key` as its key. NULL when a piece is refused.
inline SSL_CTX* client_context(X509* server_ca, const char* suite, X509* leaf, X509* intermediate, EVP_PKEY* key) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const bool ok = context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1
                    && SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1
                    && SSL_CTX_set_ciphersuites(context, suite) == 1
                    && X509_STORE_add_cert(SSL_CTX_get_cert_store(context), server_ca) == 1
                    && SSL_CTX_use_certificate(context, leaf) == 1
                    && (intermediate == nullptr || SSL_CTX_add1_chain_cert(context, intermediate) == 1)
                    && SSL_CTX_use_PrivateKey(context, key) == 1;
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, on_new_session);
    SSL_CTX_set_info_callback(context, on_info);
    SSL_CTX_set_msg_callback(context, on_message);
    return context;
}

inline void set_timeouts(int fd, long milliseconds) {
    const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

inline int connect_loopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    set_timeouts(fd, 10000);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// In TLS 1.3 the server judges the client's certificate after the client's last handshake
// message: it answers with a session ticket when it accepts it and with an alert when not. Waits
// for either (at most 8 s) before anything is sent: a server that refuses and closes with a
// request still unread resets the connection, and its alert could be lost.
inline void await_verdict(SSL* ssl, int fd, Outcome* outcome) {
    set_timeouts(fd, 100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!outcome->ticket && std::chrono::steady_clock::now() < deadline) {
        char byte;
        const int result = SSL_peek(ssl, &byte, 1);
        if (result > 0 || SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) {
            break;
        }
    }
    set_timeouts(fd, 10000);
}

// One connection to 127.0.0.1:`port`: the handshake, the server's verdict, then `request` and
// whatever the server answers until it closes. A firmware thread when the key is the device's.
inline Outcome handshake(SSL_CTX* context, uint16_t port, const std::string& request) {
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const int fd = connect_loopback(port);
    SSL* ssl = fd >= 0 ? SSL_new(context) : nullptr;
    if (ssl != nullptr) {
        SSL_set_app_data(ssl, &outcome);
        SSL_set_fd(ssl, fd);
        outcome.connected = SSL_connect(ssl) == 1;
        if (outcome.connected) {
            await_verdict(ssl, fd, &outcome);
        }
        if (outcome.ticket && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buffer[4096];
            int read = 0;
            while ((read = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                outcome.reply.append(buffer, static_cast<size_t>(read));
            }
        }
        if (const unsigned long error = ERR_peek_error(); error != 0) {
            char text[256];
            ERR_error_string_n(error, text, sizeof text);
            outcome.error = text;
        }
        ERR_clear_error();
        SSL_set_app_data(ssl, nullptr);
        SSL_free(ssl);
    } else {
        outcome.error = "no connection";
    }
    if (fd >= 0) {
        close(fd);
    }
    outcome.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

} // namespace tls_client
