// The TLS-crypto service against the board's co-processor over the real link: the folder's
// certificates, signatures that verify, and what each of the model's faults leaves a caller
// with; the queue's one waiting place; the call that stops the system. One world per process
// (link_world.h).

#include "tls_crypto_world.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace tls_world;
using link_test::Verdict;

Bytes random_bytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

Bytes der_of(const TlsCryptoCertificate& certificate) {
    return Bytes(certificate.bytes, certificate.bytes + std::min<uint32_t>(certificate.length, sizeof certificate.bytes));
}

bool verifies(const Bytes& certificate_der, const Bytes& message, const TlsCryptoSignature& signature) {
    const unsigned char* p = certificate_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size()));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = cert != nullptr && signature.length <= sizeof signature.bytes
                    && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1
                    && EVP_DigestVerify(context, signature.bytes, signature.length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    X509_free(cert);
    return ok;
}

bool same_record(const void* a, const void* b, size_t size) {
    return std::memcmp(a, b, size) == 0;
}

[[noreturn]] void certificates_signatures_and_faults(const std::string& folder) {
    CryptoWorld w(folder);
    Verdict verdict;

    TlsCryptoCertificate device{};
    TlsCryptoCertificate intermediate{};
    verdict.check(w.certificate(TlsCryptoKeyIdDevice, &device) == TlsCryptoStatusOk, "the device certificate");
    verdict.check(w.certificate(TlsCryptoKeyIdIntermediate, &intermediate) == TlsCryptoStatusOk, "the intermediate");
    const Bytes device_der = w.folder_der("device");
    verdict.check(!device_der.empty() && der_of(device) == device_der, "equal to the folder's device certificate");
    verdict.check(der_of(intermediate) == w.folder_der("intermediate"), "equal to the folder's intermediate");
    for (size_t size : {size_t{1}, size_t{800}}) {
        const Bytes message = random_bytes(size, static_cast<uint32_t>(size));
        TlsCryptoSignature signature{};
        verdict.check(w.sign(message, &signature) == TlsCryptoStatusOk && signature.length <= 72,
                      "a signature of 1 or 800 bytes");
        verdict.check(verifies(device_der, message, signature), "verifies with the device certificate's key");
    }

    // An answer delayed past 1000 ms: a timeout; the late answer is dropped by the next request,
    // which gets its own.
    const TlsCryptoCounters before = tls_crypto_get_counters(w.tls);
    verdict.check(w.set_fault(CoprocessorTlsFaultDelay, 1500), "delay");
    const auto delayed_at = Clock::now();
    TlsCryptoCertificate untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    TlsCryptoCertificate record = untouched;
    verdict.check(w.certificate(TlsCryptoKeyIdDevice, &record) == TlsCryptoStatusErrorTimeout, "delayed: timeout");
    verdict.check(Clock::now() - delayed_at >= std::chrono::milliseconds(990), "after 1000 ms");
    verdict.check(same_record(&record, &untouched, sizeof record), "nothing copied");
    verdict.check(w.settle(), "the late answer arrived");
    TlsCryptoCertificate next{};
    verdict.check(w.certificate(TlsCryptoKeyIdIntermediate, &next) == TlsCryptoStatusOk
                      && der_of(next) == der_of(intermediate),
                  "the next request gets its own answer");
    verdict.check(tls_crypto_get_counters(w.tls).stale == before.stale + 1, "the late answer was discarded");

    // A refusal carrying an earlier id goes first: ignored.
    verdict.check(w.set_fault(CoprocessorTlsFaultReuseId), "reuse_id");
    TlsCryptoSignature signature{};
    const Bytes message = random_bytes(64, 9);
    verdict.check(w.sign(message, &signature) == TlsCryptoStatusOk && verifies(device_der, message, signature),
                  "reuse_id: the request's own answer");
    verdict.check(tls_crypto_get_counters(w.tls).stale == before.stale + 2, "the reused id was discarded");

    // Responses of another size are not processed: no answer, a timeout.
    for (uint32_t size : {807u, 809u}) {
        verdict.check(w.set_fault(CoprocessorTlsFaultWrongSize, 1500, size), "wrong_size");
        record = untouched;
        verdict.check(w.certificate(TlsCryptoKeyIdDevice, &record) == TlsCryptoStatusErrorTimeout,
                      "a response of 807 or 809 bytes: timeout");
        verdict.check(same_record(&record, &untouched, sizeof record), "nothing copied");
    }
    verdict.check(tls_crypto_get_counters(w.tls).wrong_size == before.wrong_size + 2, "both counted");

    // A length beyond the record: ErrorInternal, nothing copied.
    verdict.check(w.set_fault(CoprocessorTlsFaultOversizedLength), "oversized_length");
    record = untouched;
    verdict.check(w.certificate(TlsCryptoKeyIdDevice, &record) == TlsCryptoStatusErrorInternal,
                  "an oversized certificate length: internal error");
    verdict.check(same_record(&record, &untouched, sizeof record), "nothing copied");
    verdict.check(w.set_fault(CoprocessorTlsFaultOversizedLength), "oversized_length");
    TlsCryptoSignature spare;
    std::memset(&spare, 0xEE, sizeof spare);
    signature = spare;
    verdict.check(w.sign(message, &signature) == TlsCryptoStatusErrorInternal, "an oversized signature length");
    verdict.check(same_record(&signature, &spare, sizeof signature), "nothing copied");

    verdict.check(w.set_fault(CoprocessorTlsFaultRefuse), "refuse");
    verdict.check(w.sign(message, &signature) == TlsCryptoStatusErrorInternal, "refused: internal error");
    verdict.check(w.set_fault(CoprocessorTlsFaultNone), "clear");
    verdict.check(w.sign(message, &signature) == TlsCryptoStatusOk, "cleared");
    w.end(verdict);
}

// One request in service, one waiting in the queue: a third caller finds no room. The first
// request is kept in service by a busy link (its transmit slot held while the third starts
// waiting, as other channels' traffic would hold it), then by an answer delayed past 1000 ms.
// The slot must be given back within the 1000 ms the service waits to send: a run in which the
// test itself was too slow to bring the third caller in by then proves nothing and is repeated.
enum class Attempt { Conclusive, TooSlow };

Attempt third_caller_attempt(CryptoWorld& w, Verdict& verdict) {
    using std::chrono::milliseconds;
    const uint32_t requests_before = w.stats().requests;
    verdict.check(w.set_fault(CoprocessorTlsFaultDelay, 1500), "delay");
    Intercom* link = w.world.link.load();
    in_firmware([&] { vexo_semaphore_acquire(link->tx_semaphore, VexoWaitForever); });
    TlsCryptoCertificate first_record{};
    TlsCryptoCertificate second_record{};
    TlsCryptoCertificate third_record{};
    const uint16_t first_id = w.tls->current_request_id.load();
    Caller first([&] { return tls_crypto_get_certificate(w.tls, TlsCryptoKeyIdDevice, &first_record); });
    verdict.check(w.world.wait_for([&] { return w.tls->current_request_id.load() != first_id; }),
                  "the service took the first request");
    Caller second([&] { return tls_crypto_get_certificate(w.tls, TlsCryptoKeyIdIntermediate, &second_record); });
    verdict.check(w.world.wait_for([&] { return vexo_message_queue_get_count(w.tls->api_queue) == 1; }),
                  "the second waits in the queue");
    Caller third([&] { return tls_crypto_get_certificate(w.tls, TlsCryptoKeyIdDevice, &third_record); });
    verdict.check(w.world.wait_for([&] { return third.running(); }), "the third calls");
    // The first request is answered (too late) 1000 ms after it goes out: 300 ms after the third
    // began to wait, well after the third's 1000 ms for room.
    const bool in_time = third.running_since() - first.created() < milliseconds(500);
    if (in_time) {
        std::this_thread::sleep_until(third.running_since() + milliseconds(300));
    }
    in_firmware([&] { vexo_semaphore_release(link->tx_semaphore); });

    verdict.check(w.world.wait_for([&] { return first.done() && second.done() && third.done(); }), "the callers return");
    verdict.check(w.settle(), "the late answer arrived");
    if (!in_time) {
        return Attempt::TooSlow;
    }
    verdict.check(third.status() == TlsCryptoStatusErrorTimeout, "the third: a timeout");
    verdict.check(third.elapsed_ms() >= 990 && third.elapsed_ms() < 1700, "after about 1000 ms");
    if (third.elapsed_ms() < 990 || third.elapsed_ms() >= 1700) {
        std::fprintf(stderr, "the third waited %ld ms\n", third.elapsed_ms());
    }
    verdict.check(first.status() == TlsCryptoStatusErrorTimeout, "the first: its answer came too late");
    verdict.check(second.status() == TlsCryptoStatusOk && der_of(second_record) == w.folder_der("intermediate"),
                  "the second: served next");
    verdict.check(w.stats().requests == requests_before + 2, "no request of the third reached the model");
    return Attempt::Conclusive;
}

[[noreturn]] void a_third_caller_finds_the_queue_full(const std::string& folder) {
    CryptoWorld w(folder);
    Verdict verdict;
    TlsCryptoCertificate warm_up{};
    verdict.check(w.certificate(TlsCryptoKeyIdDevice, &warm_up) == TlsCryptoStatusOk, "the link carries requests");
    bool conclusive = false;
    for (int attempt = 0; attempt < 3 && !conclusive; ++attempt) {
        conclusive = third_caller_attempt(w, verdict) == Attempt::Conclusive;
    }
    verdict.check(conclusive, "a run in which the third caller came in time");
    w.end(verdict);
}

[[noreturn]] void sign_801_bytes(const std::string& folder) {
    CryptoWorld w(folder);
    Verdict verdict;
    TlsCryptoSignature signature{};
    const bool signed_800 = w.sign(Bytes(800, 3), &signature) == TlsCryptoStatusOk;
    std::filesystem::remove_all(folder);
    if (!signed_800) {
        verdict.check(false, "800 bytes are signed");
        verdict.end();
    }
    w.sign(Bytes(801, 3), &signature);
    verdict.check(false, "801 bytes stop the system");
    verdict.end();
}

// Each scenario in a process of its own, with a scratch folder for the model's keys.
void run_scenario(void (*scenario)(const std::string&), int exit_code = 0, const char* output = "") {
    const std::string folder = scratch_folder("tls_crypto_board");
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(scenario(folder), ::testing::ExitedWithCode(exit_code), output);
    std::filesystem::remove_all(folder);
}

TEST(TlsCryptoBoardDeathTest, CertificatesSignaturesAndTheModelsFaults) {
    run_scenario(certificates_signatures_and_faults);
}

TEST(TlsCryptoBoardDeathTest, AThirdCallerFindsTheQueueFull) {
    run_scenario(a_third_caller_finds_the_queue_full);
}

TEST(TlsCryptoBoardDeathTest, Signing801BytesStopsTheSystem) {
    run_scenario(sign_801_bytes, 70, "vexo_check failed");
}

} // namespace
