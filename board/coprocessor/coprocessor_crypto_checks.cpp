/*
 * Runs small crypto computations through OpenSSL and reduces each to a yes or no. Callers come in
 * by name: the lookup walks a constant table of name and function pairs, and the matching function
 * does the work. The AES, SHA and HMAC checks compare output with published vectors, while the
 * ECDSA and request checks make a fresh P-256 key and verify what they signed with it. The last
 * one verifies a stored signature through the same verify helper. No state is kept between runs,
 * and OpenSSL objects are held in unique_ptr aliases, so the early returns release them.
 */
#include "coprocessor_crypto_checks.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace coprocessor {
namespace {

// The free function is a template argument, so the deleter has no data and the smart pointer stays
// the size of a raw one. It must return void, which is why the BIO alias uses BIO_free_all and not
// BIO_free, which returns int.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reads two digits per byte: "69c4" gives 0x69, 0xc4. A single digit left at the end is dropped,
// and std::stoi throws when a pair does not start with a hex digit, so this is meant for the
// constants below.
std::vector<uint8_t> from_hex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// FIPS-197 appendix C.1.
bool check_aes() {
    const auto key = from_hex("000102030405060708090a0b0c0d0e0f");
    const auto plain = from_hex("00112233445566778899aabbccddeeff");
    const auto expected = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::array<uint8_t, 32> out{};
    int length = 0;
    int final_length = 0;
    // Padding is turned off because the input is exactly one 16-byte block. With padding on,
    // OpenSSL would add a whole block, giving 32 bytes and failing the length comparison.
    if(!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
       EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
       EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), int(plain.size())) != 1 ||
       EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &final_length) != 1) {
        return false;
    }
    // The two lengths are added because both the update and the final call may write output. The
    // size is compared first, so std::equal looks only at bytes that were written.
    return size_t(length + final_length) == expected.size() && std::equal(expected.begin(), expected.end(), out.begin());
}

bool check_sha() {
    const auto expected = from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The buffer has room for the largest digest OpenSSL makes; the length it reports, 32 for
    // SHA-256, says how much of it counts.
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const auto message = bytes_of("abc");
    if(EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return false;
    return length == expected.size() && std::equal(expected.begin(), expected.end(), digest.begin());
}

// RFC 4231, test case 1.
bool check_hmac() {
    // Parentheses matter here: braces would make a two-byte key of 20 and 0x0b instead of twenty
    // bytes of 0x0b.
    const std::vector<uint8_t> key(20, 0x0b);
    const auto data = bytes_of("Hi There");
    const auto expected = from_hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if(HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), mac.data(), &length) == nullptr) {
        return false;
    }
    return length == expected.size() && std::equal(expected.begin(), expected.end(), mac.begin());
}

PkeyPtr new_p256_key() {
    return PkeyPtr(EVP_EC_gen("P-256"));
}

// Returns the DER signature over the SHA-256 of the message. An empty vector means failure, which
// callers must test before using it.
std::vector<uint8_t> sign(EVP_PKEY* key, const std::vector<uint8_t>& message) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // The signing call with a null buffer only asks for the largest size the signature can have;
    // nothing is signed yet.
    if(!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
       EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return {};
    }
    std::vector<uint8_t> signature(length);
    if(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) return {};
    // A DER signature varies in length, so the second call may write less than the first
    // announced, for example 70 bytes of 72. Without the cut, the unused tail would be passed on
    // as part of the signature.
    signature.resize(length);
    return signature;
}

// Only a result of exactly 1 counts as verified. A mismatch and an internal error both come back
// as false.
bool verify(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// A signature must verify, and must not once the message changed.
bool check_ecdsa() {
    PkeyPtr key = new_p256_key();
    if(!key) return false;
    auto message = bytes_of("ecdsa self-check");
    const auto signature = sign(key.get(), message);
    if(signature.empty() || !verify(key.get(), message, signature)) return false;
    // Flips the lowest bit of the first byte, turning 'e' (0x65) into 'd' (0x64). The same key and
    // signature have just verified, so the changed message is the only difference.
    message[0] ^= 1;
    return !verify(key.get(), message, signature);
}

bool check_csr() {
    PkeyPtr key = new_p256_key();
    ReqPtr request(X509_REQ_new());
    if(!key || !request) return false;
    // The name belongs to the request and is filled in place, so it must not be freed here.
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    const auto common_name = bytes_of("coprocessor");
    // Version 0 is how a version 1 request is encoded. Signing comes last because the signature
    // covers the subject and public key set before it; it returns the signature's size, hence the
    // test against 0 instead of 1.
    if(X509_REQ_set_version(request.get(), 0) != 1 ||
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name.data(), int(common_name.size()), -1, 0) != 1 ||
       X509_REQ_set_pubkey(request.get(), key.get()) != 1 || X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
        return false;
    }
    return X509_REQ_verify(request.get(), key.get()) == 1;
}

// A signature made once, elsewhere, over a fixed message: verifying it does not depend on this
// library's own signing.
constexpr char kFixedPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEZHCi+LecSApwbVeXOGHiLFoFTLrB\n"
    "v3Abl5d0Kv7iWxInjMUDq/xNNlEXfV0mVLAqepOJPg7Jlcz0wJKOjobxZw==\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kFixedMessage = "fixed message for the signature check";
constexpr std::string_view kFixedSignature =
    "304402201ee0dae2a4163adb9300d200ef56cad2eeedee4ba33181ea1d538d8096e34b50"
    "0220620927eef08a806069d6f06f4980d3c92bd8569124ee844f6e6c2d4efdfc5cfc";

bool check_fixed_signature() {
    // The length -1 makes OpenSSL measure the text up to its NUL. The BIO reads the constant in
    // place without copying it.
    BioPtr bio(BIO_new_mem_buf(kFixedPublicKey, -1));
    PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return key && verify(key.get(), bytes_of(kFixedMessage), from_hex(kFixedSignature));
}

struct Check {
    std::string_view name;
    bool (*run)();
};

// Names are matched exactly and case counts; the order of rows does not matter. A new check needs
// a row here to be reachable.
constexpr Check kChecks[] = {
    {"aes", check_aes},   {"ecdsa", check_ecdsa}, {"sha", check_sha},
    {"hmac", check_hmac}, {"csr", check_csr},     {"mbedtls_edsa", check_fixed_signature},
};

// The pointer leads into the constant table, so it stays valid and nobody frees it.
const Check* find(std::string_view name) {
    const auto* check = std::find_if(std::begin(kChecks), std::end(kChecks), [&](const Check& c) { return c.name == name; });
    return check == std::end(kChecks) ? nullptr : check;
}

} // namespace

bool crypto_check_known(std::string_view name) {
    return find(name) != nullptr;
}

// An unknown name and a failed check give the same false; crypto_check_known tells them apart.
bool crypto_check_run(std::string_view name) {
    const Check* check = find(name);
    return check != nullptr && check->run();
}

} // namespace coprocessor
