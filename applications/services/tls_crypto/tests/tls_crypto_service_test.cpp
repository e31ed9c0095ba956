// The TLS-crypto service over a fake link, the test in the co-processor's place: the request's
// bytes, what an answer may carry into the caller's record, answers that must never reach a
// caller (other ids, other sizes, statuses and lengths that do not fit), the deadline of a wait,
// and the calls that stop the system.

#include "tls_crypto_private.h"

#include "fake_intercom.h"

#include "cli_test_support.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <core/thread.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using cli_test::in_thread;
using runtime_test::wait_until;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// One service on a fake link that is up, in a thread of its own; stopped and freed at the end.
class Rig {
public:
    // The service's first request carries first_id itself and later ones count on from it, so a
    // test can start just below the 16-bit wrap: Rig(0xFFFF) sends the ids 0xFFFF and then 0.
    explicit Rig(uint16_t first_id = 0) {
        cli_test::ensure_record_registry();
        in_thread([&] {
            // The order matters: the link is up, the first id set and the channel opened before
            // the service thread starts, so tls_crypto_run finds them ready and no request can be
            // numbered before first_id is in place.
            link_ = fake_intercom_alloc();
            fake_intercom_set_status(link_, IntercomStatusOk);
            tls_ = tls_crypto_alloc();
            tls_->current_request_id = first_id;
            tls_crypto_open_channel(tls_, link_);
            // The entry is a plain function pointer, so the lambda captures nothing and gets the
            // service through its context argument.
            thread_ = vexo_thread_alloc_ex("TlsCryptoSrv", 16384, [](void* context) -> int32_t {
                tls_crypto_run(static_cast<TlsCrypto*>(context));
                return 0;
            }, tls_);
            vexo_thread_start(thread_);
        });
    }
    // Undoes the constructor in reverse. The join needs the stop before it, since the thread ends
    // when tls_crypto_run returns, and the service may be freed only after that. The link goes
    // last because the service was opened on it.
    ~Rig() {
        in_thread([&] {
            tls_crypto_stop(tls_);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            tls_crypto_free(tls_);
            fake_intercom_free(link_);
        });
    }

    TlsCrypto* tls() { return tls_; }
    Intercom* link() { return link_; }
    std::vector<FakeIntercomSent> sent() { return fake_intercom_sent(link_, IntercomChannelIdTlsCrypto); }

    // The request at `index` (0: the first sent), once it went out.
    std::optional<TlsCryptoRequest> request(size_t index) {
        // Waiting for a count above index means the element read below exists. The result is empty
        // when the request does not go out within kWaitMs, or when it has another size than the
        // request struct.
        if (!wait_until([&] { return sent().size() > index; }, cli_test::kWaitMs)) {
            return std::nullopt;
        }
        const Bytes bytes = sent()[index].bytes;
        if (bytes.size() != sizeof(TlsCryptoRequest)) {
            return std::nullopt;
        }
        TlsCryptoRequest request;
        // The size was checked first, so the copy cannot read past the vector. Copying also avoids
        // viewing a byte buffer through a struct pointer.
        std::memcpy(&request, bytes.data(), sizeof request);
        return request;
    }

    // Delivers `bytes` as the link's receive thread would.
    void respond(const Bytes& bytes) {
        // Returns once the service has taken or given up on the answer, so the time spent here can
        // be measured. The lambda borrows bytes by reference and relies on that too.
        in_thread([&] { tls_crypto_receive(bytes.data(), bytes.size(), tls_); });
    }

private:
    Intercom* link_ = nullptr;
    TlsCrypto* tls_ = nullptr;
    VexoThread* thread_ = nullptr;
};

// An answer to `request` whose record is `length` and filled with `fill`, `size` bytes long.
Bytes answer(const TlsCryptoRequest& request, uint8_t status, uint32_t length, size_t size = sizeof(TlsCryptoResponse),
             std::optional<uint16_t> id = std::nullopt) {
    // Starts from zeros, so whatever is not set below goes out as 0.
    TlsCryptoResponse response{};
    response.type = request.type;
    response.status = status;
    // Without an explicit id the answer matches its request; passing one makes it look like the
    // reply to another request.
    response.id = id.value_or(request.id);
    // The whole record is filled whatever length says. That lets a test claim 801 bytes without
    // writing past the array, and lets Call::copied look at the record's last byte.
    if (request.type == TlsCryptoRequestTypeGetCertificate) {
        std::memset(response.certificate.bytes, 0xC1, sizeof response.certificate.bytes);
        response.certificate.length = length;
    } else {
        std::memset(response.signature.bytes, 0x51, sizeof response.signature.bytes);
        response.signature.length = length;
    }
    Bytes bytes(reinterpret_cast<const uint8_t*>(&response), reinterpret_cast<const uint8_t*>(&response) + sizeof response);
    // Applied after the struct is complete: 807 cuts off its last byte, 809 appends one zero, and
    // the default of 808 changes nothing.
    bytes.resize(size, 0);
    return bytes;
}

// A call on a runtime thread of its own, into records that start as 0xEE everywhere.
class Call {
public:
    // Starts the call at once and returns without waiting for it. The message is message_len bytes
    // of 0x5A and goes unused when the type asks for a certificate.
    Call(Rig& rig, TlsCryptoRequestType type, TlsCryptoKeyId key = TlsCryptoKeyIdDevice, size_t message_len = 32)
        : rig_(rig), type_(type), key_(key), message_(message_len, 0x5A) {
        std::memset(&certificate_, 0xEE, sizeof certificate_);
        std::memset(&signature_, 0xEE, sizeof signature_);
        // Taken before the thread exists, so elapsed_ms includes the thread's start and can only
        // overstate the time spent in the call, never understate it.
        started_ = Clock::now();
        in_thread([&] {
            // The new thread works on this object directly, so it is started last, when the
            // records and the start time are set.
            thread_ = vexo_thread_alloc_ex("Caller", 16384, body, this);
            vexo_thread_start(thread_);
        });
    }
    // Joins before the members go away, since the thread writes into them. Tests declare the Call
    // after its Rig, so it is destroyed first and the service is still there to end the call, even
    // when an ASSERT leaves the test early.
    ~Call() {
        in_thread([&] {
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
        });
    }
    // The status, or -1 when none came within `timeout_ms`.
    int wait(int timeout_ms = cli_test::kWaitMs) {
        // The status is read only after done_ was seen. No status is negative, so -1 cannot be
        // mistaken for one, and wait(0) serves as a poll.
        return wait_until([&] { return done_.load(); }, timeout_ms) ? static_cast<int>(status_.load()) : -1;
    }
    int elapsed_ms() const { return elapsed_ms_.load(); }
    // True when the caller's record holds the answer's bytes and length; false when untouched.
    bool copied(uint32_t length) const {
        // Index 799 is the record's last byte, checked even when length is smaller: an accepted
        // answer is copied as a whole record, not just its first length bytes.
        if (type_ == TlsCryptoRequestTypeGetCertificate) {
            return certificate_.length == length && certificate_.bytes[0] == 0xC1 && certificate_.bytes[799] == 0xC1;
        }
        return signature_.length == length && signature_.bytes[0] == 0x51 && signature_.bytes[79] == 0x51;
    }
    bool untouched() const {
        const auto* record = type_ == TlsCryptoRequestTypeGetCertificate ? reinterpret_cast<const uint8_t*>(&certificate_)
                                                                         : reinterpret_cast<const uint8_t*>(&signature_);
        // Covers the entire struct, length field included, so a partial copy shows up as well.
        const size_t size = type_ == TlsCryptoRequestTypeGetCertificate ? sizeof certificate_ : sizeof signature_;
        return std::all_of(record, record + size, [](uint8_t byte) { return byte == 0xEE; });
    }

private:
    static int32_t body(void* context) {
        auto* call = static_cast<Call*>(context);
        TlsCrypto* tls = call->rig_.tls();
        call->status_ = call->type_ == TlsCryptoRequestTypeGetCertificate
                            ? tls_crypto_get_certificate(tls, call->key_, &call->certificate_)
                            : tls_crypto_sign(tls, call->key_, call->message_.data(), call->message_.size(), &call->signature_);
        // Includes everything since the constructor took started_, not just the call above.
        call->elapsed_ms_ = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call->started_).count());
        // Stored last. A reader that sees true here also sees the status, the time and the two
        // plain records written before it, which have no synchronisation of their own.
        call->done_ = true;
        return 0;
    }

    Rig& rig_;
    TlsCryptoRequestType type_;
    TlsCryptoKeyId key_;
    Bytes message_;
    TlsCryptoCertificate certificate_;
    TlsCryptoSignature signature_;
    Clock::time_point started_;
    VexoThread* thread_ = nullptr;
    // Reads as Ok before the call has returned, so it means nothing until done_ is true.
    std::atomic<TlsCryptoStatus> status_{TlsCryptoStatusOk};
    std::atomic<int> elapsed_ms_{0};
    std::atomic<bool> done_{false};
};

// Checks the exact bytes of both request types, and that the second request carries nothing over
// from the first.
TEST(TlsCryptoRequest, BytesOnTheLink) {
    Rig rig(0xFFFF);
    Call sign(rig, TlsCryptoRequestTypeSignMessage, TlsCryptoKeyIdDevice, 3);
    const auto first = rig.request(0);
    ASSERT_TRUE(first);
    // The first call has to be answered before the second is made; otherwise it would run into its
    // timeout.
    rig.respond(answer(*first, 0, 70));
    EXPECT_EQ(sign.wait(), TlsCryptoStatusOk);
    Call certificate(rig, TlsCryptoRequestTypeGetCertificate, TlsCryptoKeyIdIntermediate);
    const auto second = rig.request(1);
    ASSERT_TRUE(second);
    rig.respond(answer(*second, 0, 600));
    EXPECT_EQ(certificate.wait(), TlsCryptoStatusOk);

    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 2u);
    // 812 bytes: type at 0, id at 2, key at 4, the 800-byte message field at 8 and the length at
    // 808. Starting from zeros also requires the gaps and the unused 797 message bytes to be zero.
    Bytes expected(812, 0);
    expected[0] = 1;                          // SignMessage
    expected[2] = 0xFF, expected[3] = 0xFF;   // the id, little-endian
    expected[4] = 1;                          // the device key
    expected[8] = expected[9] = expected[10] = 0x5A;
    expected[808] = 3;                        // the length, little-endian
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(sent[0].timeout, 1000u);
    // Type, key and id are all 0 here, and the three 0x5A bytes and the length of the earlier
    // signature request must be gone.
    expected.assign(812, 0);                  // GetCertificate of the intermediate, id 0 after 0xFFFF
    EXPECT_EQ(sent[1].bytes, expected);
}

// One answer and its outcome: status, length and size describe what the co-processor sends,
// expected and copied what the caller is left with.
struct AnswerCase {
    const char* name;
    TlsCryptoRequestType type;
    uint8_t status;
    uint32_t length;
    size_t size;
    TlsCryptoStatus expected;
    // Independent of expected: a refusal with status 2 is an error, yet its record is still
    // copied, with length 0.
    bool copied; // else the caller's record is untouched
};

// The lengths and the status come from the co-processor and are copied into fixed records whose
// users read `length` bytes.
const AnswerCase kAnswers[] = {
    {"a certificate", TlsCryptoRequestTypeGetCertificate, 0, 512, 808, TlsCryptoStatusOk, true},
    {"a certificate of 800 bytes", TlsCryptoRequestTypeGetCertificate, 0, 800, 808, TlsCryptoStatusOk, true},
    {"a certificate of 801 bytes", TlsCryptoRequestTypeGetCertificate, 0, 801, 808, TlsCryptoStatusErrorInternal, false},
    {"a signature of 80 bytes", TlsCryptoRequestTypeSignMessage, 0, 80, 808, TlsCryptoStatusOk, true},
    {"a signature of 81 bytes", TlsCryptoRequestTypeSignMessage, 0, 81, 808, TlsCryptoStatusErrorInternal, false},
    {"a refusal", TlsCryptoRequestTypeSignMessage, 2, 0, 808, TlsCryptoStatusErrorInternal, true},
    {"status 1 from the co-processor", TlsCryptoRequestTypeGetCertificate, 1, 0, 808, TlsCryptoStatusErrorTimeout, true},
    {"status 3", TlsCryptoRequestTypeGetCertificate, 3, 100, 808, TlsCryptoStatusErrorInternal, false},
    {"status 255 with a fitting signature", TlsCryptoRequestTypeSignMessage, 255, 70, 808, TlsCryptoStatusErrorInternal, false},
    {"807 bytes", TlsCryptoRequestTypeGetCertificate, 0, 512, 807, TlsCryptoStatusErrorTimeout, false},
    {"809 bytes", TlsCryptoRequestTypeSignMessage, 0, 70, 809, TlsCryptoStatusErrorTimeout, false},
};

// A fresh Rig for each case starts the counters at zero, so they can be compared with exact
// values. The two cases of a wrong size last a full timeout, since their answer is ignored.
TEST(TlsCryptoAnswer, WhatReachesTheCaller) {
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Call call(rig, c.type);
        const auto request = rig.request(0);
        ASSERT_TRUE(request);
        rig.respond(answer(*request, c.status, c.length, c.size));
        EXPECT_EQ(call.wait(), c.expected);
        EXPECT_TRUE(c.copied ? call.copied(c.length) : call.untouched());
        const TlsCryptoCounters counters = tls_crypto_get_counters(rig.tls());
        EXPECT_EQ(counters.wrong_size, c.size != 808 ? 1u : 0u);
        // Counts answers of the right size whose content is unacceptable, such as length 801 or
        // status 3. A refusal with status 2 also gives ErrorInternal but is a proper answer, so it
        // is not counted.
        EXPECT_EQ(counters.invalid, c.expected == TlsCryptoStatusErrorInternal && !c.copied ? 1u : 0u);
    }
}

// An answer must match in both id and type. The lengths 70, 500 and 71 differ, so the record shows
// which of the three was accepted.
TEST(TlsCryptoAnswer, AnswersToOtherRequestsAreDiscarded) {
    Rig rig(10);
    Call call(rig, TlsCryptoRequestTypeSignMessage);
    const auto request = rig.request(0);
    ASSERT_TRUE(request);
    rig.respond(answer(*request, 0, 70, 808, 9));       // an earlier id
    TlsCryptoRequest other_type = *request;
    // The type also decides which record answer() fills, so this one is a well-formed certificate
    // answer that merely belongs to no open request.
    other_type.type = TlsCryptoRequestTypeGetCertificate;
    rig.respond(answer(other_type, 0, 500, 808, 10));   // the id, of another type
    rig.respond(answer(*request, 0, 71));
    EXPECT_EQ(call.wait(), TlsCryptoStatusOk);
    EXPECT_TRUE(call.copied(71));
    EXPECT_EQ(tls_crypto_get_counters(rig.tls()).stale, 2u);
}

TEST(TlsCryptoAnswer, AStreamOfOtherAnswersEndsTheWaitAfter1000Ms) {
    Rig rig;
    Call call(rig, TlsCryptoRequestTypeGetCertificate);
    const auto request = rig.request(0);
    ASSERT_TRUE(request);
    // Answers to someone else every 50 ms for 4 s: each arrives well within 1000 ms of the last.
    const auto until = Clock::now() + std::chrono::seconds(4);
    // Stops as soon as the call returns. With the service's 1000 ms limit that is after about 20
    // answers, not the 80 or so that 4 s would hold.
    while (Clock::now() < until && call.wait(0) < 0) {
        // The sum is an int, so it is cast back to 16 bits; it can never equal the id being waited
        // for.
        rig.respond(answer(*request, 0, 500, 808, static_cast<uint16_t>(request->id + 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(call.wait(), TlsCryptoStatusErrorTimeout);
    // The 10 ms below 1000 allow for clock rounding. The upper limit of 3000 leaves room for a
    // slow machine and is still short of the 4 s stream.
    EXPECT_GE(call.elapsed_ms(), 990);
    EXPECT_LT(call.elapsed_ms(), 3000) << "a wait that each other answer renewed would last the whole stream";
    EXPECT_TRUE(call.untouched());
}

TEST(TlsCryptoAnswer, ALateAnswerIsDroppedByTheNextRequest) {
    LogCapture log;
    Rig rig;
    {
        // The scope ends the call and joins its thread, so the answer sent afterwards finds no
        // caller waiting.
        Call late(rig, TlsCryptoRequestTypeGetCertificate);
        EXPECT_EQ(late.wait(), TlsCryptoStatusErrorTimeout);
        EXPECT_GE(late.elapsed_ms(), 990);
    }
    const auto first = rig.request(0);
    ASSERT_TRUE(first);
    // Takes the single place for answers and stays there, as no request is open to collect it.
    rig.respond(answer(*first, 0, 500));
    // With one answer waiting for the next request, a second one finds no room.
    const auto left = Clock::now();
    rig.respond(answer(*first, 0, 500));
    // The delivery waits for room before it gives up, so a full queue holds up the link's receive
    // thread for about 100 ms.
    EXPECT_GE(Clock::now() - left, std::chrono::milliseconds(95));
    EXPECT_EQ(tls_crypto_get_counters(rig.tls()).dropped, 1u);
    EXPECT_TRUE(log.contains("Dropping response")) << log.text();

    // This request has id 1 while the answer left over has id 0, so it is passed over and counted
    // as stale. The lengths 500 and 600 tell the two apart in the record.
    Call next(rig, TlsCryptoRequestTypeGetCertificate);
    const auto second = rig.request(1);
    ASSERT_TRUE(second);
    rig.respond(answer(*second, 0, 600));
    EXPECT_EQ(next.wait(), TlsCryptoStatusOk);
    EXPECT_TRUE(next.copied(600)) << "its own answer, not the earlier one";
    EXPECT_EQ(tls_crypto_get_counters(rig.tls()).stale, 1u);
}

TEST(TlsCryptoAnswer, ARequestThatDoesNotGoOutTimesOutWithoutWaiting) {
    Rig rig;
    // 500 is less than the 812 bytes of a request, so the send counts as failed.
    fake_intercom_set_taken(rig.link(), 500);
    Call call(rig, TlsCryptoRequestTypeSignMessage);
    EXPECT_EQ(call.wait(), TlsCryptoStatusErrorTimeout);
    // Must stay below 1000 ms: waiting for an answer to a request that never left would take at
    // least that long.
    EXPECT_LT(call.elapsed_ms(), 900) << "nothing to wait for";
    EXPECT_EQ(tls_crypto_get_counters(rig.tls()).timeouts, 1u);
}

// A call that breaks one precondition; it is handed the Rig's service, which the case without a
// service ignores.
struct MisuseCase {
    const char* name;
    std::function<void(TlsCrypto*)> call;
};

TEST(TlsCryptoDeathTest, CallsOutsideTheContractStopTheSystem) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "checks on the calling thread alone: nothing for the thread sanitizer";
#endif
    setenv("CI", "true", 1);
    // Static, so the lambdas below can use them without capturing. The message really holds 801
    // bytes, so that case is about the length check alone and not about an array that is too
    // short.
    static uint8_t message[801];
    static TlsCryptoSignature signature;
    static TlsCryptoCertificate certificate;
    const MisuseCase cases[] = {
        {"801 bytes", [](TlsCrypto* t) { tls_crypto_sign(t, TlsCryptoKeyIdDevice, message, 801, &signature); }},
        {"0 bytes", [](TlsCrypto* t) { tls_crypto_sign(t, TlsCryptoKeyIdDevice, message, 0, &signature); }},
        {"no message", [](TlsCrypto* t) { tls_crypto_sign(t, TlsCryptoKeyIdDevice, nullptr, 8, &signature); }},
        {"no signature", [](TlsCrypto* t) { tls_crypto_sign(t, TlsCryptoKeyIdDevice, message, 8, nullptr); }},
        {"key 2 to sign", [](TlsCrypto* t) { tls_crypto_sign(t, static_cast<TlsCryptoKeyId>(2), message, 8, &signature); }},
        {"key 2 to read", [](TlsCrypto* t) { tls_crypto_get_certificate(t, static_cast<TlsCryptoKeyId>(2), &certificate); }},
        {"no certificate", [](TlsCrypto* t) { tls_crypto_get_certificate(t, TlsCryptoKeyIdDevice, nullptr); }},
        {"no service", [](TlsCrypto*) { tls_crypto_get_certificate(nullptr, TlsCryptoKeyIdDevice, &certificate); }},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, which builds its own Rig, so the service's
        // threads exist there and the parent goes on to the next case. The case passes when the
        // child dies and its error output contains the text below.
        EXPECT_DEATH(
            {
                Rig rig;
                in_thread([&] { c.call(rig.tls()); });
            },
            "vexo_check failed");
    }
}

} // namespace
