// TLS for one connect: libmosquitto sets TLS up while it connects, so the CA bundle, the client's
// certificates and a fresh SSL_CTX are made just before each connect. The library then only adds
// the server name; the context does the rest (TLS 1.3 only, ALPN "mqtt", the peer checked against
// the bundle and the broker's name or address). The cloud profiles prove the device with the
// co-processor's certificates and key; the custom profile with PEM files of its assets.

#include "mqtt_private.h"

#include <mbedtls_patch.h>
#include <storage.h>
#include <tls_crypto.h>

#include <core/log.h>
#include <core/record.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kDeviceCertPath = "/assets/device.crt";
constexpr const char* kSigningCaPath = "/assets/signing-ca.crt";
constexpr const char* kDeviceKeyPath = "/assets/device.key";
// Far above any bundle or certificate; a larger file is refused rather than read into the heap.
constexpr uint64_t kFileMaxBytes = 512 * 1024;
constexpr unsigned char kAlpn[] = {4, 'm', 'q', 't', 't'};

// The device key's operation takes no context of its own: it stands for the one key there is.
std::atomic<TlsCrypto*> g_tls_crypto{nullptr};

using Cert = std::unique_ptr<X509, void (*)(X509*)>;
using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Bio = std::unique_ptr<BIO, void (*)(BIO*)>;
void bio_free(BIO* bio) {
    BIO_free(bio);
}

// OpenSSL's reason for the last failure, as the log shows it.
const char* last_reason(unsigned long* code) {
    *code = ERR_peek_last_error();
    const char* reason = ERR_reason_error_string(*code);
    return reason != nullptr ? reason : "unknown";
}

void log_openssl(const char* what) {
    unsigned long code = 0;
    const char* reason = last_reason(&code);
    VEXO_LOG_E(kMqttTag, "%s 0x%08lX (%s)", what, code, reason);
    ERR_clear_error();
}

enum class ReadResult { Ok, OpenError, ReadError };

// A file of the client's storage whole; the storage's reason for an open failure in `error`.
ReadResult read_file(const char* path, std::string* out, std::string* error) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    ReadResult result = ReadResult::ReadError;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        *error = storage_file_get_error_desc(file);
        result = ReadResult::OpenError;
    } else {
        const uint64_t size = storage_file_size(file);
        if(size <= kFileMaxBytes) {
            out->resize(size);
            if(storage_file_read(file, out->data(), size) == size) result = ReadResult::Ok;
        }
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return result;
}

// A PEM file of the custom profile, with that file's kind of log lines on failure.
bool read_pem_file(const char* path, const char* kind, std::string* out) {
    std::string error;
    switch(read_file(path, out, &error)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::OpenError:
        VEXO_LOG_E(kMqttTag, "%s file error: %s", kind, error.c_str());
        return false;
    case ReadResult::ReadError:
        VEXO_LOG_E(kMqttTag, "%s file read error", kind);
        return false;
    }
    return false;
}

// Every certificate of a PEM text, appended; false (logged) when one does not parse.
bool parse_pem_certificates(const std::string& pem, std::vector<Cert>* out) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), bio_free);
    ERR_clear_error();
    for(;;) {
        Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if(!cert) break;
        out->push_back(std::move(cert));
    }
    const unsigned long error = ERR_peek_last_error();
    // The end of the text shows as "no start line"; anything else is a broken certificate.
    if(ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE && !out->empty()) {
        ERR_clear_error();
        return true;
    }
    if(error == 0 && !out->empty()) return true;
    log_openssl("Cert parse error");
    return false;
}

int sign_with_device_key(MbedtlsPatchMdType md_alg, const unsigned char* message, size_t message_len, unsigned char* sig,
                         size_t sig_size, size_t* sig_len) {
    if(md_alg != MbedtlsPatchMdSha256) {
        VEXO_LOG_E(kMqttTag, "Unsupported MD algorithm 0x%02X", static_cast<unsigned>(md_alg));
        return -1;
    }
    TlsCrypto* crypto = g_tls_crypto.load();
    TlsCryptoSignature signature{};
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    if(crypto != nullptr && message_len >= 1 && message_len <= TLS_CRYPTO_MESSAGE_MAX) {
        status = tls_crypto_sign(crypto, TlsCryptoKeyIdDevice, message, message_len, &signature);
    }
    if(status != TlsCryptoStatusOk) {
        VEXO_LOG_E(kMqttTag, "Failed to sign with hw crypto: %s",
                   status == TlsCryptoStatusErrorTimeout ? "timeout" : "internal error");
        return -1;
    }
    if(signature.length > sig_size) return -1;
    std::memcpy(sig, signature.bytes, signature.length);
    *sig_len = signature.length;
    return 0;
}

TlsCrypto* tls_crypto_record() {
    // The service comes earlier in the table; an absent record counts as a co-processor that
    // does not answer rather than a wait without end.
    if(g_tls_crypto.load() == nullptr && vexo_record_exists(RECORD_TLS_CRYPTO)) {
        g_tls_crypto = static_cast<TlsCrypto*>(vexo_record_open(RECORD_TLS_CRYPTO));
    }
    return g_tls_crypto.load();
}

bool hw_certificate(TlsCryptoKeyId slot, Cert* out) {
    TlsCrypto* crypto = tls_crypto_record();
    TlsCryptoCertificate certificate{};
    const TlsCryptoStatus status =
        crypto != nullptr ? tls_crypto_get_certificate(crypto, slot, &certificate) : TlsCryptoStatusErrorTimeout;
    if(status != TlsCryptoStatusOk) {
        VEXO_LOG_E(kMqttTag, "Failed to get certificate from hw crypto: %s",
                   status == TlsCryptoStatusErrorTimeout ? "timeout" : "internal error");
        return false;
    }
    const unsigned char* der = certificate.bytes;
    out->reset(d2i_X509(nullptr, &der, certificate.length));
    if(!*out) {
        log_openssl("Cert parse error");
        return false;
    }
    return true;
}

// The device's chain and key from the co-processor: slot 1 (the device), then slot 0.
bool use_hw_identity(SSL_CTX* context) {
    Cert leaf(nullptr, X509_free);
    Cert intermediate(nullptr, X509_free);
    if(!hw_certificate(TlsCryptoKeyIdDevice, &leaf) || !hw_certificate(TlsCryptoKeyIdIntermediate, &intermediate)) {
        return false;
    }
    if(!mbedtls_patch_provider_load(nullptr)) {
        log_openssl("Config own cert");
        return false;
    }
    Key key(mbedtls_patch_key_alloc(nullptr, leaf.get(), sign_with_device_key), EVP_PKEY_free);
    if(!key || SSL_CTX_use_certificate(context, leaf.get()) != 1
       || SSL_CTX_add1_chain_cert(context, intermediate.get()) != 1 || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        log_openssl("Config own cert");
        return false;
    }
    return true;
}

// The custom profile's chain and key from its PEM files.
bool use_file_identity(SSL_CTX* context) {
    std::string device_pem, ca_pem, key_pem;
    std::vector<Cert> chain;
    if(!read_pem_file(kDeviceCertPath, "Cert", &device_pem) || !parse_pem_certificates(device_pem, &chain)
       || !read_pem_file(kSigningCaPath, "Cert", &ca_pem) || !parse_pem_certificates(ca_pem, &chain)
       || !read_pem_file(kDeviceKeyPath, "Key", &key_pem)) {
        return false;
    }
    Bio bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), bio_free);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if(!key) {
        log_openssl("Key parse error");
        return false;
    }
    bool ok = SSL_CTX_use_certificate(context, chain.front().get()) == 1;
    for(size_t i = 1; ok && i < chain.size(); ++i) ok = SSL_CTX_add1_chain_cert(context, chain[i].get()) == 1;
    if(!ok || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        log_openssl("Config own cert");
        return false;
    }
    return true;
}

} // namespace

bool mqtt_ca_bundle_read(std::string* bundle) {
    std::string error;
    switch(read_file(kMqttCaBundlePath, bundle, &error)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::OpenError:
        VEXO_LOG_E(kMqttTag, "CA bundle file error: %s", error.c_str());
        return false;
    case ReadResult::ReadError:
        VEXO_LOG_E(kMqttTag, "CA bundle file read error");
        return false;
    }
    return false;
}

SSL_CTX* mqtt_tls_context_alloc(Mqtt* mqtt, const MqttUrl& url, const std::string& bundle) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if(!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1
       || SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1
       || SSL_CTX_set_alpn_protos(context.get(), kAlpn, sizeof kAlpn) != 0) {
        log_openssl("Config defaults");
        return nullptr;
    }
    // An empty bundle, or one that starts with '*', trusts nothing, and every handshake fails.
    if(!bundle.empty() && bundle.front() == '-') {
        std::vector<Cert> authorities;
        if(!parse_pem_certificates(bundle, &authorities)) return nullptr;
        X509_STORE* store = SSL_CTX_get_cert_store(context.get());
        for(const Cert& authority : authorities) X509_STORE_add_cert(store, authority.get());
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context.get());
    const bool named = url.host_is_address() ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) == 1
                                             : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0) == 1;
    if(!named) {
        log_openssl("Setup error");
        return nullptr;
    }
    const bool cloud = mqtt->settings.profile == MqttProfileIdDevelopment || mqtt->settings.profile == MqttProfileIdProduction;
    if(!(cloud ? use_hw_identity(context.get()) : use_file_identity(context.get()))) return nullptr;
    return context.release();
}
