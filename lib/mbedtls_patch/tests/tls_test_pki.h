/*
 * Builds OpenSSL keys and X.509 certificates in memory and carries them to and from PEM files. A
 * test makes a CA by calling make_certificate with no issuer and the CA's own key, then passes
 * that certificate and key as the issuer of server and client certificates. Key and Cert own their
 * OpenSSL objects and free them with the matching function. Failures come back as an empty pointer
 * or false, so a caller checks each result before using it.
 */
#pragma once

// Keys and certificates that TLS tests make when they run: EC keys, a test CA, servers'
// certificates for the loopback address, clients' certificates; PEM files for test peers that
// run as programs of their own.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tls_test {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline Key new_key(const char* group = "P-256") {
    return Key(EVP_EC_gen(group), EVP_PKEY_free);
}

enum class Role { Ca, Server, Client };

// The context gives the extension parser the subject and issuer certificates. It starts as
// uninitialised stack memory, so set_ctx_nodb must clear its database pointer before the text
// value is parsed.
inline bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool ok = extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores its own copy, so this one is freed on success and failure alike; freeing
    // NULL does nothing.
    X509_EXTENSION_free(extension);
    return ok;
}

// A certificate for `key` named `common_name`, valid for a day around now, signed by
// `issuer_key` (self-signed when `issuer` is NULL). NULL on failure.
inline Cert make_certificate(EVP_PKEY* key, const char* common_name, Role role, X509* issuer, EVP_PKEY* issuer_key) {
    // One counter for the whole process gives successive certificates different serial numbers,
    // even under the same issuer.
    static long serial = 1;
    Cert cert(X509_new(), X509_free);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The order matters for a self-signed certificate: signer is then cert itself, so its subject
    // name must be filled in before it is copied as the issuer name. Validity begins 3600 seconds
    // back, which tolerates a peer whose clock runs slightly behind.
    bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1
              && ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1
              && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr
              && X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1
              && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1
              && X509_set_pubkey(cert.get(), key) == 1;
    switch (role) {
    case Role::Ca:
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE")
             && add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    case Role::Server:
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
             && add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
             && add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        break;
    case Role::Client:
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
             && add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature")
             && add_extension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
        break;
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign returns the signature's length, hence the test for more than 0. When
    // self-signing, issuer_key has to be the private half of key, or the signature will not
    // verify.
    ok = ok && X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0;
    if (!ok) {
        cert.reset();
    }
    return cert;
}

inline bool write_pem(const std::string& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    const bool ok = file != nullptr && cert != nullptr && PEM_write_X509(file, cert) == 1;
    if (file != nullptr) {
        std::fclose(file);
    }
    return ok;
}

// With no cipher given the key is written unencrypted, so a peer program can load it without a
// passphrase.
inline bool write_pem(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    const bool ok = file != nullptr && key != nullptr
                    && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (file != nullptr) {
        std::fclose(file);
    }
    return ok;
}

inline Cert read_certificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    Cert cert(file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (file != nullptr) {
        std::fclose(file);
    }
    return cert;
}

inline Key read_key(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    Key key(file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (file != nullptr) {
        std::fclose(file);
    }
    return key;
}

// d2i_X509 advances the pointer it is given; that is the local parameter, so the caller's pointer
// stays put.
inline Cert certificate_of_der(const unsigned char* der, size_t size) {
    return Cert(d2i_X509(nullptr, &der, static_cast<long>(size)), X509_free);
}

} // namespace tls_test
