#pragma once

// The TLS key material the co-processor keeps in its flash: a lab CA, an intermediate CA signed
// by it, and the device's key with its certificate signed by the intermediate, all EC P-256, in
// PEM files of the co-processor folder ("lab_ca", "intermediate", "device"; ".key" files only
// for their owner). The lab CA's certificate is there for test peers that must trust the device.
// Made with OpenSSL at the first start and read back at every later one. Board loop thread.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace coprocessor {

struct TlsKeys {
    std::vector<uint8_t> intermediate_der;
    std::vector<uint8_t> device_der;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> device_key{nullptr, EVP_PKEY_free};

    // The DER ECDSA signature of the SHA-256 of `message` with the device key; empty on failure.
    std::vector<uint8_t> sign(std::span<const uint8_t> message) const;
};

// The folder's keys, made there first when any file is missing or unreadable. NULL (logged)
// when they can be neither read nor made.
std::unique_ptr<TlsKeys> load_tls_keys(const std::string& folder);

} // namespace coprocessor
