#pragma once

/*
 * The TLS signing hook: keys whose private half is held outside the TLS library (on the
 * co-processor), and whose signing operation receives the content to be signed whole, unhashed,
 * with the name of the hash to use.
 *
 * The TLS library is OpenSSL 3; the hook is a provider built into the firmware
 * (MBEDTLS_PATCH_PROVIDER_NAME), loaded beside the library's "default" provider. It offers a key
 * management for "EC" keys held outside and the signature "ECDSA" with one-shot digest-sign only.
 * For the TLS 1.3 CertificateVerify the library hands that signature the whole content (64
 * spaces, the context string, a zero byte and the transcript hash) and the hash of the chosen
 * signature algorithm, which is what the key's operation gets. Everything else in a handshake is
 * the library's own behaviour, and keys of the default provider never reach this provider.
 *
 * A key of this kind is EC on the group "prime256v1": 256 bits, 128 security bits, signatures of
 * at most MBEDTLS_PATCH_SIGNATURE_MAX bytes. Its public half comes from the certificate it is
 * made from; the key management never exports it (a key that exported its public half would be
 * handed to the default provider's ECDSA, which has no private half to sign with).
 *
 * The operation runs in the thread that drives the TLS connection and may block it (the
 * co-processor's answer); it must return within the caller's patience. Loading the provider and
 * setting the debug hook may happen from any thread, once, before the keys are used.
 */

#include <openssl/evp.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MBEDTLS_PATCH_PROVIDER_NAME "korvane-keys"
/** The largest signature of the key type (DER ECDSA on P-256); a smaller room fails before the
 * operation is called. */
#define MBEDTLS_PATCH_SIGNATURE_MAX 72u

/** The hash the operation signs with. */
typedef enum {
    MbedtlsPatchMdNone = 0,
    MbedtlsPatchMdSha256 = 1,
    MbedtlsPatchMdSha384 = 2,
    MbedtlsPatchMdSha512 = 3,
} MbedtlsPatchMdType;

/** A key's signing operation: signs `message` (unhashed) with the hash `md_alg`, using the key
 * the operation itself stands for; writes the signature as the TLS record carries it (DER ECDSA)
 * into `sig` (room for `sig_size` bytes, at least MBEDTLS_PATCH_SIGNATURE_MAX) and its length
 * into `*sig_len`. Returns 0 on success; any other value fails the signature, and with it the
 * handshake, at once. */
typedef int (*MbedtlsPatchSignMessageFunc)(MbedtlsPatchMdType md_alg, const unsigned char* message,
                                           size_t message_len, unsigned char* sig, size_t sig_size,
                                           size_t* sig_len);

/** Adds the provider to `libctx` (NULL: the default library context) as a built-in provider and
 * loads it and "default" there. Repeated calls for the same context do nothing more. False
 * (with OpenSSL's error queue) when either could not be loaded. */
bool mbedtls_patch_provider_load(OSSL_LIB_CTX* libctx);

/** A key held outside, for an SSL_CTX's SSL_CTX_use_PrivateKey beside `certificate`: its public
 * half is `certificate`'s key, made with the provider's key management (EVP_PKEY_fromdata), and
 * its signatures come from `sign_message_func`. NULL when the provider is not loaded in `libctx`
 * or the certificate's key is not EC on "prime256v1". Free with EVP_PKEY_free. */
EVP_PKEY* mbedtls_patch_key_alloc(OSSL_LIB_CTX* libctx, X509* certificate,
                                  MbedtlsPatchSignMessageFunc sign_message_func);

/** Receives the hook's debug texts (one line each, without line end). */
typedef void (*MbedtlsPatchDebugHook)(const char* text, void* context);
/** Sets the receiver of the debug texts; NULL (the default) drops them. */
void mbedtls_patch_set_debug_hook(MbedtlsPatchDebugHook hook, void* context);

#ifdef __cplusplus
}
#endif
