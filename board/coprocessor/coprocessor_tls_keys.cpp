/*
 * Loads the TLS chain from a folder, making it first if it cannot be read, and signs messages with
 * the device key. load_tls_keys tries read_chain, falls back to make_chain, which writes PEM files
 * for a CA, an intermediate and a device, and then reads those files back. Each certificate is
 * signed by the key of the one above it, so they have to be made in that order. The result keeps
 * two certificates as DER and the device's private key; the other private keys stay in their
 * files.
 */
#include "coprocessor_tls_keys.h"

#include "coprocessor_folder.h"

#include "board_log.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <optional>

namespace coprocessor {

namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Cert = std::unique_ptr<X509, void (*)(X509*)>;
using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;

// 7300 days; leap days are not counted, so this falls a few days short of 20 calendar years.
constexpr long kValidDays = 20 * 365;

// One party of the chain: its files' base name and its subject.
struct Party {
    // path_of puts this between the folder and the extension, as in folder/device.key.
    const char* name;
    const char* common_name;
};
constexpr Party kCa = {"lab_ca", "Korvane Lab CA"};
constexpr Party kIntermediate = {"intermediate", "Korvane Lab Intermediate"};
constexpr Party kDevice = {"device", nullptr}; // named after its random identity

// Reports the oldest queued OpenSSL error and drops the others, so that they cannot show up under
// a later, unrelated failure.
void log_openssl(const char* what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    board_log("coprocessor: %s: %s", what, text);
    ERR_clear_error();
}

Key new_key() {
    return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// Some values are worked out from the certificates in the context: "hash" needs the subject's
// public key already set, and "keyid:always" needs the issuer to have its own key identifier.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool ok = extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
    // Freed on success too, because X509_add_ext stores a copy; a null extension is accepted.
    X509_EXTENSION_free(extension);
    return ok;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when `issuer`
// is NULL). `ca`: a CA that may sign (`path_length` below it, -1: no limit); else a TLS client.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                      int path_length) {
    Cert cert(X509_new(), X509_free);
    std::array<uint8_t, 16> serial_bytes{};
    random_bytes(serial_bytes);
    serial_bytes[0] &= 0x7F; // a positive serial
    BIGNUM* serial = BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr);
    X509_NAME* name = X509_NAME_new();
    // The chain stops at the first failure, and the clean-up below runs either way. The start is
    // set 86400 seconds back, so a peer whose clock is up to a day slow still finds the
    // certificate valid.
    bool ok = cert && serial != nullptr && name != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1
              && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr
              && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr
              && X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) != nullptr
              && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char*>("Korvane Lab"), -1, -1, 0) == 1
              && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1
              && X509_set_subject_name(cert.get(), name) == 1
              && X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1
              && X509_set_pubkey(cert.get(), key) == 1;
    // Without an issuer the certificate stands in as its own, matching the issuer name set above.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (ok && ca) {
        // A path length of 0 gives "pathlen:0": such a CA may sign end certificates but no further
        // CA.
        const std::string constraints =
            path_length < 0 ? "critical,CA:TRUE" : "critical,CA:TRUE,pathlen:" + std::to_string(path_length);
        ok = add_extension(cert.get(), signer, NID_basic_constraints, constraints.c_str())
             && add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (ok) {
        // An end certificate may only sign data and act as a TLS client; path_length is not used
        // here.
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
             && add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature")
             && add_extension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
    }
    // Signing comes last because the signature covers the extensions; one added later would make
    // it invalid. A self-signed certificate gets no authority key identifier.
    ok = ok && add_extension(cert.get(), signer, NID_subject_key_identifier, "hash")
         && (issuer == nullptr || add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"))
         && X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0;
    X509_NAME_free(name);
    BN_free(serial);
    if (!ok) {
        log_openssl("cannot make a certificate");
        // Callers see a failure as a null certificate, never a half-built one.
        cert.reset();
    }
    return cert;
}

std::string path_of(const std::string& folder, const Party& party, const char* extension) {
    return folder + "/" + party.name + extension;
}

Bio memory_bio() {
    return Bio(BIO_new(BIO_s_mem()), BIO_free);
}

bool write_bio(const Bio& bio, const std::string& path, mode_t mode) {
    char* data = nullptr;
    // The data still belongs to the BIO, which must live until the file is written.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 && replace_file(path, {reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)}, mode);
}

// Both PEM texts are made before either file is written, so an encoding failure leaves the folder
// as it was. The key is written without a passphrase, so mode 0600 is what keeps it to its owner.
bool save(const std::string& folder, const Party& party, EVP_PKEY* key, X509* cert) {
    const Bio key_pem = memory_bio();
    const Bio cert_pem = memory_bio();
    return key_pem && cert_pem
           && PEM_write_bio_PrivateKey(key_pem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1
           && PEM_write_bio_X509(cert_pem.get(), cert) == 1 && write_bio(key_pem, path_of(folder, party, ".key"), 0600)
           && write_bio(cert_pem, path_of(folder, party, ".crt"), 0644);
}

bool make_chain(const std::string& folder) {
    std::array<uint8_t, 6> identity{};
    random_bytes(identity);
    // The 8-character prefix, 12 hex digits and the terminator take 21 of the 32 bytes.
    char device_name[32];
    std::snprintf(device_name, sizeof device_name, "korvane-%02x%02x%02x%02x%02x%02x", identity[0], identity[1],
                  identity[2], identity[3], identity[4], identity[5]);
    const Key ca_key = new_key();
    const Key intermediate_key = new_key();
    const Key device_key = new_key();
    if (!ca_key || !intermediate_key || !device_key) {
        log_openssl("cannot make the TLS keys");
        return false;
    }
    const Cert ca = make_certificate(ca_key.get(), kCa.common_name, nullptr, ca_key.get(), true, -1);
    // A null issuer means self-signed to make_certificate, so a failed CA has to stop the chain
    // here instead of being passed on. The device below is guarded in the same way.
    const Cert intermediate =
        ca ? make_certificate(intermediate_key.get(), kIntermediate.common_name, ca.get(), ca_key.get(), true, 0)
           : Cert(nullptr, X509_free);
    const Cert device = intermediate ? make_certificate(device_key.get(), device_name, intermediate.get(),
                                                        intermediate_key.get(), false, 0)
                                     : Cert(nullptr, X509_free);
    // The device's files last: they are the ones read back as the sign of a complete chain.
    return device && save(folder, kCa, ca_key.get(), ca.get())
           && save(folder, kIntermediate, intermediate_key.get(), intermediate.get())
           && save(folder, kDevice, device_key.get(), device.get());
}

// Null when the file is missing or holds no readable key. The BIO reads the bytes in place, so
// they are declared first and destroyed after it.
Key read_key(const std::string& path) {
    const auto bytes = read_file(path);
    Bio bio(bytes ? BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())) : nullptr, BIO_free);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}

Cert read_cert(const std::string& path) {
    const auto bytes = read_file(path);
    Bio bio(bytes ? BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())) : nullptr, BIO_free);
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

std::vector<uint8_t> der_of(X509* cert) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below. On
    // failure the result stays empty, which read_chain refuses.
    const int size = i2d_X509(cert, &der);
    std::vector<uint8_t> bytes;
    if (size > 0) {
        bytes.assign(der, der + size);
    }
    OPENSSL_free(der);
    return bytes;
}

// Gives either a complete set or null. The CA certificate only has to be readable, as nothing from
// it is kept, and the device key must match the device certificate.
std::unique_ptr<TlsKeys> read_chain(const std::string& folder) {
    const Cert ca = read_cert(path_of(folder, kCa, ".crt"));
    const Cert intermediate = read_cert(path_of(folder, kIntermediate, ".crt"));
    const Cert device = read_cert(path_of(folder, kDevice, ".crt"));
    Key device_key = read_key(path_of(folder, kDevice, ".key"));
    if (!ca || !intermediate || !device || !device_key || X509_check_private_key(device.get(), device_key.get()) != 1) {
        // Missing files are normal at a first start; errors left queued would be reported by a
        // later log_openssl as its own.
        ERR_clear_error();
        return nullptr;
    }
    auto keys = std::make_unique<TlsKeys>();
    keys->intermediate_der = der_of(intermediate.get());
    keys->device_der = der_of(device.get());
    keys->device_key = std::move(device_key);
    // A certificate of 800 bytes passes and one of 801 rejects the whole set, which leads
    // load_tls_keys to make a new chain.
    if (keys->intermediate_der.empty() || keys->intermediate_der.size() > 800 || keys->device_der.empty()
        || keys->device_der.size() > 800) {
        return nullptr;
    }
    return keys;
}

} // namespace

// Hashes the message with SHA-256 and signs it in one call. An empty result means failure, which
// callers must test for.
std::vector<uint8_t> TlsKeys::sign(std::span<const uint8_t> message) const {
    std::vector<uint8_t> signature(static_cast<size_t>(EVP_PKEY_get_size(device_key.get())));
    // Goes in as the room available and comes back as the length used.
    size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context != nullptr
                    && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, device_key.get()) == 1
                    && EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        log_openssl("cannot sign");
        return {};
    }
    // The buffer has the largest possible size, but a DER-encoded ECDSA signature varies in
    // length: if 71 of 72 bytes are used, the spare one must go.
    signature.resize(length);
    return signature;
}

// Any unreadable or mismatched part makes a whole new chain over the old files, and with it a new
// device identity.
std::unique_ptr<TlsKeys> load_tls_keys(const std::string& folder) {
    if (auto keys = read_chain(folder)) {
        return keys;
    }
    board_log("coprocessor: making the TLS keys and certificates in %s", folder.c_str());
    if (!make_chain(folder)) {
        return nullptr;
    }
    // Read back from the files, so a new chain passes the same checks as a stored one. There is no
    // second attempt: if this fails, the caller gets null.
    return read_chain(folder);
}

} // namespace coprocessor
