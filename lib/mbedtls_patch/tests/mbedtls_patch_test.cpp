// The signing hook in one process, its operation a software signer the tests watch: which
// provider signs which key, what the operation receives, the room it needs, what the key
// management refuses, and TLS 1.3 handshakes over a memory pair in which the hook key signs the
// client's CertificateVerify.

#include "mbedtls_patch.h"

#include "tls_test_pki.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using tls_test::Cert;
using tls_test::Key;
using tls_test::make_certificate;
using tls_test::new_key;
using tls_test::Role;

// With the terminating zero this array has 34 bytes (33 characters plus one). That zero byte is
// part of the signed content, so code that measures the text must use `sizeof`, not `strlen`.
constexpr char kContext[] = "TLS 1.3, client CertificateVerify";

// What the operation received, and how it answers.
struct Call {
    MbedtlsPatchMdType md;
    Bytes message;
    // The `sig_size` the operation was handed, kept so a test can see that the caller's room
    // arrives unchanged.
    size_t room;
};

// The signing callback has no context argument, so the tests reach it through one global instance:
// they set `signer` and `result` beforehand and read `calls` afterwards. The mutex guards the
// recorded calls; `signer` and `result` are written without it and must be set while no signing is
// running.
struct Operation {
    std::mutex mutex;
    std::vector<Call> calls;
    EVP_PKEY* signer = nullptr; // the software half the hook key stands for
    // Zero lets the operation sign; any other value is returned as it is, after the call has been
    // recorded.
    int result = 0;

    static int sign(MbedtlsPatchMdType md, const unsigned char* message, size_t message_len, unsigned char* sig,
                    size_t sig_size, size_t* sig_len);
    // Hands out a copy made under the lock, so a test can go on inspecting its snapshot whatever
    // is recorded or cleared later.
    std::vector<Call> taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void clear() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
} g_operation;

// Holds the lock for the whole signature and uses the global instance because the function is
// static. It records, then refuses if told to, and otherwise signs with the software key.
int Operation::sign(MbedtlsPatchMdType md, const unsigned char* message, size_t message_len, unsigned char* sig,
                    size_t sig_size, size_t* sig_len) {
    std::lock_guard lock(g_operation.mutex);
    // Recording comes before the refusal check, so a refused call still counts; the refusal tests
    // rely on finding exactly one call.
    g_operation.calls.push_back({md, Bytes(message, message + message_len), sig_size});
    if (g_operation.result != 0) {
        return g_operation.result;
    }
    // Only SHA-384 and SHA-512 are picked out; every other value, `MbedtlsPatchMdNone` included,
    // ends up as SHA-256.
    const EVP_MD* digest = md == MbedtlsPatchMdSha384 ? EVP_sha384() : md == MbedtlsPatchMdSha512 ? EVP_sha512() : EVP_sha256();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    *sig_len = sig_size;
    // `EVP_DigestSign` reads `*sig_len` as the available room and overwrites it with the real
    // length, which is why it is set to `sig_size` first. A DER signature on P-256 varies in
    // length up to 72 bytes: 2 for the sequence header plus twice 2 + 33 for the two integers.
    const bool ok = EVP_DigestSignInit(context, nullptr, digest, nullptr, g_operation.signer) == 1
                    && EVP_DigestSign(context, sig, sig_len, message, message_len) == 1;
    EVP_MD_CTX_free(context);
    return ok ? 0 : -1;
}

std::vector<std::string> g_debug;

class MbedtlsPatchTest : public ::testing::Test {
protected:
    // The null context is the default library context, the same one in which `SetUp` makes its
    // keys. Making a hook key needs the provider loaded there, so this has to run before any test.
    static void SetUpTestSuite() {
        ASSERT_TRUE(mbedtls_patch_provider_load(nullptr));
        ASSERT_TRUE(mbedtls_patch_provider_load(nullptr)) << "a second load changes nothing";
    }

    // Builds a fresh CA, device key and device certificate for each test. The CA certificate comes
    // first because it issues the device certificate, and the hook key comes last because its
    // public half is taken from that certificate.
    void SetUp() override {
        ca_key_ = new_key("P-256");
        ca_ = make_certificate(ca_key_.get(), "Test CA", Role::Ca, nullptr, ca_key_.get());
        device_key_ = new_key("P-256");
        device_ = make_certificate(device_key_.get(), "device", Role::Client, ca_.get(), ca_key_.get());
        ASSERT_TRUE(ca_ && device_);
        g_operation.clear();
        // A borrowed pointer: `device_key_` keeps ownership, and the next `SetUp` replaces it. It
        // has to be the key behind `device_`, or signatures made by the operation would not verify
        // against the certificate.
        g_operation.signer = device_key_.get();
        g_operation.result = 0;
        g_debug.clear();
        mbedtls_patch_set_debug_hook(nullptr, nullptr);
        hook_key_ = Key(mbedtls_patch_key_alloc(nullptr, device_.get(), Operation::sign), EVP_PKEY_free);
        ASSERT_TRUE(hook_key_);
    }

    void TearDown() override {
        mbedtls_patch_set_debug_hook(nullptr, nullptr);
        // OpenSSL's error queue is per thread and `SSL_get_error` consults it, so errors left by
        // one test's expected failures could distort the next test's handshake.
        ERR_clear_error();
    }

    // Signs `message` with `key` through the library as a TLS peer does (one-shot digest-sign);
    // the signature, empty on failure. `provider`: the provider that took the operation.
    static Bytes digest_sign(EVP_PKEY* key, const Bytes& message, size_t room, std::string* provider = nullptr,
                             const char* md = "SHA256") {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        Bytes signature(room);
        // Goes in as the room offered to the signature and comes out as the length written, so
        // passing 71 or 72 as `room` is enough to test the size limit.
        size_t length = room;
        // No library context, property query or engine is given, so the key itself decides which
        // provider signs. `pctx` belongs to `context` and must not be freed separately.
        bool ok = EVP_DigestSignInit_ex(context, &pctx, md, nullptr, nullptr, key, nullptr) == 1;
        if (ok && provider != nullptr) {
            *provider = OSSL_PROVIDER_get0_name(EVP_PKEY_CTX_get0_provider(pctx));
        }
        ok = ok && EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
        EVP_MD_CTX_free(context);
        // Cuts the buffer to the bytes really written. A failure gives an empty vector, which
        // callers take as the failure sign.
        signature.resize(ok ? length : 0);
        return signature;
    }

    // Checks against the public key in the device certificate, not the hook key, since the hook's
    // provider offers signing only. The returned key is borrowed from the certificate.
    bool verifies(const Bytes& message, const Bytes& signature, const EVP_MD* md = EVP_sha256()) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit(context, nullptr, md, nullptr, X509_get0_pubkey(device_.get())) == 1
                        && EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()) == 1;
        EVP_MD_CTX_free(context);
        return ok;
    }

    Key ca_key_{nullptr, EVP_PKEY_free};
    Cert ca_{nullptr, X509_free};
    Key device_key_{nullptr, EVP_PKEY_free};
    Cert device_{nullptr, X509_free};
    Key hook_key_{nullptr, EVP_PKEY_free};
};

TEST_F(MbedtlsPatchTest, TheKeyIsP256HeldOutside) {
    EXPECT_EQ(EVP_PKEY_get_bits(hook_key_.get()), 256);
    EXPECT_EQ(EVP_PKEY_get_security_bits(hook_key_.get()), 128);
    // The reported size is what callers allocate for a signature; it has to match
    // `MBEDTLS_PATCH_SIGNATURE_MAX`, or a correctly sized buffer would be turned away.
    EXPECT_EQ(EVP_PKEY_get_size(hook_key_.get()), 72);
    EXPECT_TRUE(EVP_PKEY_is_a(hook_key_.get(), "EC"));
    char group[32] = {};
    EXPECT_EQ(EVP_PKEY_get_group_name(hook_key_.get(), group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(EVP_PKEY_eq(hook_key_.get(), X509_get0_pubkey(device_.get())), 1) << "the certificate's key";
    // `EVP_PKEY_eq` has zero and negative results for keys that differ or cannot be compared, so
    // the test only demands that the answer is not 1.
    EXPECT_NE(EVP_PKEY_eq(hook_key_.get(), X509_get0_pubkey(ca_.get())), 1) << "another key";

    // Nothing leaves: neither half, in no form.
    OSSL_PARAM* params = nullptr;
    EXPECT_EQ(EVP_PKEY_todata(hook_key_.get(), EVP_PKEY_PUBLIC_KEY, &params), 0);
    EXPECT_EQ(EVP_PKEY_todata(hook_key_.get(), EVP_PKEY_KEYPAIR, &params), 0);
    unsigned char* der = nullptr;
    // A failed encoding returns zero or less and leaves `der` null, which `OPENSSL_free` accepts.
    EXPECT_LE(i2d_PUBKEY(hook_key_.get(), &der), 0);
    OPENSSL_free(der);
}

TEST_F(MbedtlsPatchTest, OnlyP256CertificatesMakeKeys) {
    // The P-384 certificate is issued by the same P-256 CA, so the curve of its own key is what
    // sets it apart from a usable one. The two calls after it leave out the operation and the
    // certificate in turn.
    const Key p384 = new_key("P-384");
    const Cert p384_cert = make_certificate(p384.get(), "p384", Role::Client, ca_.get(), ca_key_.get());
    EXPECT_EQ(mbedtls_patch_key_alloc(nullptr, p384_cert.get(), Operation::sign), nullptr);
    EXPECT_EQ(mbedtls_patch_key_alloc(nullptr, device_.get(), nullptr), nullptr);
    EXPECT_EQ(mbedtls_patch_key_alloc(nullptr, nullptr, Operation::sign), nullptr);
}

TEST_F(MbedtlsPatchTest, TheOperationGetsTheContentUnhashed) {
    struct Case {
        const char* md;
        MbedtlsPatchMdType expected;
        const EVP_MD* verify_md;
    };
    // 146 bytes is the length of a real client CertificateVerify content under a SHA-384
    // transcript: 64 spaces, 34 bytes of context with its zero, 48 of hash. It is far longer than
    // any digest, so a hashed message would be noticed.
    const Bytes message(146, 0x20);
    // The second case uses the alias "SHA2-384" for the digest, so the mapping to
    // `MbedtlsPatchMdType` has to recognise more than one spelling of a hash name.
    for (const Case& c : {Case{"SHA256", MbedtlsPatchMdSha256, EVP_sha256()}, Case{"SHA2-384", MbedtlsPatchMdSha384, EVP_sha384()}}) {
        SCOPED_TRACE(c.md);
        g_operation.clear();
        std::string provider;
        const Bytes signature = digest_sign(hook_key_.get(), message, 72, &provider, c.md);
        EXPECT_EQ(provider, MBEDTLS_PATCH_PROVIDER_NAME);
        const auto calls = g_operation.taken();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].md, c.expected);
        EXPECT_EQ(calls[0].message, message) << "the whole content, not its hash";
        EXPECT_EQ(calls[0].room, 72u);
        // The operation hashes with the type it was given, so verifying with `verify_md` fails if
        // the wrong hash was passed on or the signature was altered on its way back.
        EXPECT_TRUE(verifies(message, signature, c.verify_md)) << "the operation's signature is the result";
    }
}

TEST_F(MbedtlsPatchTest, SoftwareKeysStayWithTheDefaultProvider) {
    const Bytes message(100, 7);
    std::string provider;
    const Bytes signature = digest_sign(device_key_.get(), message, 72, &provider);
    EXPECT_EQ(provider, "default");
    EXPECT_TRUE(verifies(message, signature));
    EXPECT_TRUE(g_operation.taken().empty());

    // Fetches without a property query (new keys, key exchange, peers' signatures) find the
    // default provider's, never the hook's, which can neither make keys nor verify.
    EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(nullptr, "EC", nullptr);
    // Both providers offer "EC" and "ECDSA", so a fetch by name alone has two candidates and the
    // default one has to win.
    EVP_SIGNATURE* ecdsa = EVP_SIGNATURE_fetch(nullptr, "ECDSA", nullptr);
    ASSERT_TRUE(keymgmt != nullptr && ecdsa != nullptr);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_KEYMGMT_get0_provider(keymgmt)), "default");
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_SIGNATURE_get0_provider(ecdsa)), "default");
    EVP_KEYMGMT_free(keymgmt);
    EVP_SIGNATURE_free(ecdsa);
}

TEST_F(MbedtlsPatchTest, FailuresNeverReachOrPassTheOperation) {
    std::vector<std::string> texts;
    // The lambda captures nothing, so that it converts to a plain function pointer; `texts`
    // travels as the context instead. The vector is local, so the hook must be removed before the
    // test body ends.
    mbedtls_patch_set_debug_hook([](const char* text, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    }, &texts);
    const Bytes message(130, 1);
    // 71 is one byte below the limit, and the check is on the room offered, not on the length this
    // signature would have had.
    EXPECT_TRUE(digest_sign(hook_key_.get(), message, 71).empty()) << "a room below 72 bytes";
    EXPECT_TRUE(g_operation.taken().empty()) << "fails before the operation";
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "signature room of 71 bytes, 72 needed");

    g_operation.result = -3;
    EXPECT_TRUE(digest_sign(hook_key_.get(), message, 72).empty()) << "the operation refuses";
    // One call in total: the attempt with 71 bytes left none behind, and the refused one was
    // recorded before it was refused.
    EXPECT_EQ(g_operation.taken().size(), 1u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "sign_message_func failed with -3 (0 bytes)");

    g_operation.result = 0;
    // A successful signature reports a text too, so the count rises to three here.
    EXPECT_FALSE(digest_sign(hook_key_.get(), message, 72).empty());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], "CertificateVerify signature with ecdsa_secp256r1 and SHA256");

    mbedtls_patch_set_debug_hook(nullptr, nullptr);
    g_operation.result = -3;
    EXPECT_TRUE(digest_sign(hook_key_.get(), message, 72).empty());
    EXPECT_EQ(texts.size(), 3u) << "off: the texts are dropped";
}

// ---- Handshakes over a memory pair ---------------------------------------------------------------

struct Peers {
    Context client{nullptr, SSL_CTX_free};
    Context server{nullptr, SSL_CTX_free};
};

// A TLS 1.3 server that wants a client certificate from `ca`, and a TLS 1.3 client with
// `certificate` and `key`.
Peers make_peers(X509* ca, EVP_PKEY* ca_key, X509* certificate, EVP_PKEY* key, const char* suites) {
    Peers peers;
    peers.server.reset(SSL_CTX_new(TLS_server_method()));
    peers.client.reset(SSL_CTX_new(TLS_client_method()));
    // Made once and shared by all handshakes in the process. Its certificate is issued anew each
    // time because every test has its own CA.
    static Key server_key = new_key("P-256");
    Cert server_cert = make_certificate(server_key.get(), "server", Role::Server, ca, ca_key);
    for (SSL_CTX* context : {peers.server.get(), peers.client.get()}) {
        SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca);
        // For the server these flags request a client certificate and make it mandatory, which is
        // what brings about the client's CertificateVerify. The client ignores the second flag and
        // just verifies the server.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Restricting the client alone settles the suite, and with it the transcript hash: 32 bytes
    // for SHA-256, 48 for SHA-384.
    SSL_CTX_set_ciphersuites(peers.client.get(), suites);
    EXPECT_EQ(SSL_CTX_use_certificate(peers.server.get(), server_cert.get()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(peers.server.get(), server_key.get()), 1);
    EXPECT_EQ(SSL_CTX_use_certificate(peers.client.get(), certificate), 1);
    // The certificate goes in before the key, so that this call also checks that the two belong
    // together.
    EXPECT_EQ(SSL_CTX_use_PrivateKey(peers.client.get(), key), 1);
    return peers;
}

struct Outcome {
    bool client_done = false;
    bool server_done = false;
    std::string server_error;
};

// Drives both ends in turn on one thread. In a good run, turn 0 carries the ClientHello and the
// server's answer; in turn 1 the client signs, sends its last flight and is done, and the server
// reads that flight and finishes.
Outcome handshake(const Peers& peers) {
    SSL* client = SSL_new(peers.client.get());
    SSL* server = SSL_new(peers.server.get());
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
    // One BIO serves for both reading and writing. The SSL object takes it over, so `SSL_free`
    // releases it and it is not freed here.
    SSL_set_bio(client, client_bio, client_bio);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    Outcome outcome;
    bool client_failed = false;
    bool server_failed = false;
    // A failed client does not end the loop by itself, because its alert still has to be read by
    // the server. The limit of 50 turns stops a handshake that makes no progress.
    for (int turn = 0; turn < 50 && !(outcome.client_done && outcome.server_done) && !server_failed; ++turn) {
        if (!outcome.client_done && !client_failed) {
            const int result = SSL_do_handshake(client);
            outcome.client_done = result == 1;
            // Has to follow its own `SSL_do_handshake` directly, before the other end runs,
            // because the answer depends on the thread's error queue. Wanting to read or write
            // only means that the peer's turn comes next.
            const int error = SSL_get_error(client, result);
            client_failed = result != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
        }
        // The server reads what the client sent last, alerts included.
        const int result = SSL_do_handshake(server);
        outcome.server_done = result == 1;
        const int error = SSL_get_error(server, result);
        if (result != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            server_failed = true;
            // Peeks at the newest error, the server's own, before the queue is cleared below. An
            // error without a reason text becomes an empty string, since a null pointer cannot be
            // assigned to `std::string`.
            outcome.server_error = ERR_reason_error_string(ERR_peek_last_error()) != nullptr
                                       ? ERR_reason_error_string(ERR_peek_last_error())
                                       : "";
        }
        // Gives the server one more chance to notice a client that has given up; a failure found
        // here sets no error text.
        if (client_failed && !server_failed && SSL_do_handshake(server) != 1) {
            server_failed = true;
        }
    }
    ERR_clear_error();
    SSL_free(client);
    SSL_free(server);
    return outcome;
}

Bytes content_prefix() {
    Bytes prefix(64, 0x20);
    // The prefix comes to 64 + 34 = 98 bytes.
    prefix.insert(prefix.end(), kContext, kContext + sizeof kContext); // with its zero byte
    return prefix;
}

TEST_F(MbedtlsPatchTest, HandshakeSignedByTheOperation) {
    struct Case {
        const char* suite;
        size_t hash_size;
    };
    for (const Case& c : {Case{"TLS_AES_128_GCM_SHA256", 32}, Case{"TLS_AES_256_GCM_SHA384", 48}}) {
        SCOPED_TRACE(c.suite);
        g_operation.clear();
        const Peers peers = make_peers(ca_.get(), ca_key_.get(), device_.get(), hook_key_.get(), c.suite);
        const Outcome outcome = handshake(peers);
        EXPECT_TRUE(outcome.client_done && outcome.server_done) << outcome.server_error;
        const auto calls = g_operation.taken();
        // The server signs in this handshake too, but with a software key, so the single call is
        // the client's.
        ASSERT_EQ(calls.size(), 1u);
        // SHA-256 is expected for both suites: this hash comes from the signature algorithm for a
        // P-256 key, while the suite's hash only changes the length of the transcript hash.
        EXPECT_EQ(calls[0].md, MbedtlsPatchMdSha256);
        const Bytes prefix = content_prefix();
        // 98 + 32 = 130 bytes for the first suite, 98 + 48 = 146 for the second.
        ASSERT_EQ(calls[0].message.size(), prefix.size() + c.hash_size);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), calls[0].message.begin()));
    }
}

TEST_F(MbedtlsPatchTest, HandshakeWithASoftwareKeyNeverCallsTheOperation) {
    // Uses the same certificate as the hook handshakes and swaps only the key, so the key alone
    // decides whether the operation is called.
    const Peers peers = make_peers(ca_.get(), ca_key_.get(), device_.get(), device_key_.get(), "TLS_AES_128_GCM_SHA256");
    const Outcome outcome = handshake(peers);
    EXPECT_TRUE(outcome.client_done && outcome.server_done) << outcome.server_error;
    EXPECT_TRUE(g_operation.taken().empty());
}

TEST_F(MbedtlsPatchTest, ARefusingOperationFailsTheHandshakeAtOnce) {
    // Any value other than zero counts as a refusal; a positive one here complements the negative
    // one used elsewhere.
    g_operation.result = 5;
    const Peers peers = make_peers(ca_.get(), ca_key_.get(), device_.get(), hook_key_.get(), "TLS_AES_128_GCM_SHA256");
    const Outcome outcome = handshake(peers);
    EXPECT_FALSE(outcome.client_done);
    EXPECT_FALSE(outcome.server_done);
    EXPECT_EQ(outcome.server_error, "tlsv1 alert internal error") << "the client's alert reached the server";
    EXPECT_EQ(g_operation.taken().size(), 1u) << "no other algorithm tried";
}

TEST_F(MbedtlsPatchTest, AKeyOfAnotherCertificateIsRefusedBesideIt) {
    const Key other_key = new_key("P-256");
    const Cert other = make_certificate(other_key.get(), "other", Role::Client, ca_.get(), ca_key_.get());
    const Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    ASSERT_EQ(SSL_CTX_use_certificate(context.get(), other.get()), 1);
    // The hook key carries the public half of `device_`, while the context already holds `other`.
    // Both are P-256 and from the same CA, so only the comparison of the public keys can reject
    // it.
    EXPECT_EQ(SSL_CTX_use_PrivateKey(context.get(), hook_key_.get()), 0);
    ERR_clear_error();
}

} // namespace
