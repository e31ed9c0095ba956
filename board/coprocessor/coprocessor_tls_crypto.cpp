/*
 * Answers TLS requests from the co-processor and can spoil the answers on demand. A request goes
 * from on_request to serve, which takes the armed fault, has build_answer make the response, and
 * then sends it or queues it. Queued answers leave from on_poll, which the board model calls
 * according to next_timeout_ms. The stats hold the counters as well as the armed fault and its
 * settings, so the control command, the setter and the request path all work on the same record.
 */
#include "coprocessor_tls_crypto.h"

#include "coprocessor_payloads.h"
#include "coprocessor_tls_keys.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Position equals the enum value: command_tls turns an index into a fault and stats.fault back
// into a name. "refuse" at index 3 is CoprocessorTlsFaultRefuse, so both lists must change
// together.
constexpr std::array<const char*, CoprocessorTlsFaultCount> kFaultNames = {
    "none", "delay", "reuse_id", "refuse", "wrong_size", "oversized_length",
};
// What an oversized length field claims: far beyond either record.
constexpr uint32_t kOversizedLength = 0xFFFF;
// One byte short of a full response, 808 - 1 = 807. It has to differ from the full size, which the
// setter refuses for this fault.
constexpr uint32_t kWrongSizeDefault = coprocessor::kTlsResponseSize - 1;

// An answer already built and waiting for its time. Its content and its effect on the refused
// count were settled when the request came.
struct Delayed {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

} // namespace

struct CoprocessorTlsCrypto {
    Coprocessor* coprocessor = nullptr;
    // Null when no key material could be loaded; build_answer then refuses every request.
    std::unique_ptr<coprocessor::TlsKeys> keys;
    CoprocessorTlsCryptoStats stats{};
    // Empty until the first request after the start or a reset.
    std::optional<uint16_t> previous_id;
    // In order of arrival, not of due time: an answer delayed by 5000 ms can stand before one
    // delayed by 100 ms. Readers must search or sort.
    std::vector<Delayed> delayed;
};

namespace {

// Counts responses, not requests: under reuse_id one request sends two, so answered can exceed
// requests.
void send(CoprocessorTlsCrypto* tls, std::span<const uint8_t> bytes) {
    if (coprocessor_send(tls->coprocessor, coprocessor::kTlsCryptoChannel, bytes.data(), bytes.size())) {
        ++tls->stats.answered;
    } else {
        ++tls->stats.unanswered;
    }
}

// Counted when built, not when sent, so a refusal that is delayed or cannot go out still adds to
// refused.
coprocessor::TlsResponse refusal(CoprocessorTlsCrypto* tls, uint8_t type, uint16_t id) {
    ++tls->stats.refused;
    return coprocessor::tls_response(type, coprocessor::kTlsStatusInternal, id);
}

// Makes the response without sending it. A refusing fault is read from the stats, which works
// because serve leaves that one armed; the oversized fault is already cleared there and so comes
// in as a parameter.
coprocessor::TlsResponse build_answer(CoprocessorTlsCrypto* tls, const coprocessor::TlsRequest& request,
                                      bool oversized) {
    if (tls->keys == nullptr || tls->stats.fault == CoprocessorTlsFaultRefuse) {
        return refusal(tls, request.type, request.id);
    }
    coprocessor::TlsResponse response =
        coprocessor::tls_response(request.type, coprocessor::kTlsStatusOk, request.id);
    if (request.type == coprocessor::kTlsGetCertificate
        && (request.key_id == coprocessor::kTlsKeyIntermediate || request.key_id == coprocessor::kTlsKeyDevice)) {
        const std::vector<uint8_t>& der = request.key_id == coprocessor::kTlsKeyDevice ? tls->keys->device_der
                                                                                       : tls->keys->intermediate_der;
        // Only the claimed length is spoiled: the real DER goes in, but the field says 65535.
        coprocessor::tls_set_certificate(response, der, oversized ? kOversizedLength : static_cast<uint32_t>(der.size()));
        return response;
    }
    // Only the device's key signs: the intermediate's stays for certificates.
    if (request.type == coprocessor::kTlsSignMessage && request.key_id == coprocessor::kTlsKeyDevice
        && request.message_length >= 1 && request.message_length <= coprocessor::kTlsMessageMax) {
        // The length comes from the request, and first() needs a count within its span, so the
        // range test has to stay ahead of this call.
        const std::vector<uint8_t> signature = tls->keys->sign(request.message_area.first(request.message_length));
        // An empty signature means signing failed; the request then falls through to the refusal
        // below.
        if (!signature.empty()) {
            coprocessor::tls_set_signature(response, signature,
                                           oversized ? kOversizedLength : static_cast<uint32_t>(signature.size()));
            return response;
        }
    }
    board_log("coprocessor: TLS request type %u, key %u, length %u (id %u) refused", request.type, request.key_id,
              request.message_length, request.id);
    return refusal(tls, request.type, request.id);
}

void serve(CoprocessorTlsCrypto* tls, const coprocessor::TlsRequest& request) {
    CoprocessorTlsCryptoStats& stats = tls->stats;
    // Copied before the reset below, because the switch further down still needs to know which
    // fault was armed.
    const CoprocessorTlsFault fault = stats.fault;
    // A one-shot fault is used up by this request even if the answer turns out to be a refusal.
    if (fault != CoprocessorTlsFaultRefuse) {
        stats.fault = CoprocessorTlsFaultNone;
    }
    const coprocessor::TlsResponse response = build_answer(tls, request, fault == CoprocessorTlsFaultOversizedLength);
    std::vector<uint8_t> bytes(response.begin(), response.end());
    // Must be read before previous_id is overwritten, or the stale answer would carry the current
    // id. With no earlier request it takes the id just below, and the cast wraps: id 0 gives
    // 65535.
    const uint16_t earlier_id = tls->previous_id.value_or(static_cast<uint16_t>(request.id - 1));
    tls->previous_id = request.id;
    switch (fault) {
    case CoprocessorTlsFaultDelay:
        tls->delayed.push_back({Clock::now() + std::chrono::milliseconds(stats.delay_ms), std::move(bytes)});
        stats.pending = static_cast<uint32_t>(tls->delayed.size());
        // Returns rather than breaks, so the answer is not also sent at once.
        return;
    case CoprocessorTlsFaultReuseId: {
        const coprocessor::TlsResponse stale = refusal(tls, request.type, earlier_id);
        send(tls, stale);
        break;
    }
    case CoprocessorTlsFaultWrongSize:
        // A smaller size cuts the tail and a larger one appends zero bytes: 807 drops the last
        // byte, 1019 adds 211 zeros.
        bytes.resize(stats.wrong_size);
        break;
    // The refusing and oversized faults are already in the bytes, so they go out like a normal
    // answer.
    default:
        break;
    }
    send(tls, bytes);
}

// A request that does not decode leaves the armed fault and previous_id untouched, so the fault
// waits for the next valid one.
void on_request(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* tls = static_cast<CoprocessorTlsCrypto*>(context);
    const auto request = coprocessor::decode_tls_request({data, size});
    if (!request) {
        ++tls->stats.malformed;
        board_log("coprocessor: TLS request of %zu bytes ignored", size);
        return;
    }
    ++tls->stats.requests;
    serve(tls, *request);
}

// Milliseconds until the earliest queued answer is due, or -1 when none waits.
int next_timeout_ms(void* context) {
    const auto* tls = static_cast<const CoprocessorTlsCrypto*>(context);
    if (tls->delayed.empty()) {
        return -1;
    }
    const auto due = std::min_element(tls->delayed.begin(), tls->delayed.end(),
                                      [](const Delayed& a, const Delayed& b) { return a.due < b.due; })
                         ->due;
    // Rounded up so that the wait does not end early: with 0.3 ms left, rounding down would give 0
    // and poll again before the answer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    // An overdue answer gives a negative value, which becomes 0 and must not be mistaken for the
    // -1 above.
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Sends what is due against a single reading of the clock. The stable sort keeps answers with the
// same due time in order of arrival.
void on_poll(void* context, BoardModel*) {
    auto* tls = static_cast<CoprocessorTlsCrypto*>(context);
    const Clock::time_point now = Clock::now();
    // In the order they fall due; one that is due goes out even if a later request's answer
    // already went.
    std::stable_sort(tls->delayed.begin(), tls->delayed.end(),
                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    while (!tls->delayed.empty() && tls->delayed.front().due <= now) {
        // Moved out first, since the erase destroys the entry.
        const std::vector<uint8_t> bytes = std::move(tls->delayed.front().bytes);
        tls->delayed.erase(tls->delayed.begin());
        send(tls, bytes);
    }
    tls->stats.pending = static_cast<uint32_t>(tls->delayed.size());
}

void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

// Drops queued answers unsent and forgets the previous id. The counters, the armed fault and its
// settings survive.
void on_reset(void* context) {
    auto* tls = static_cast<CoprocessorTlsCrypto*>(context);
    tls->delayed.clear();
    tls->stats.pending = 0;
    tls->previous_id.reset();
}

bool command_tls(const cJSON* request, cJSON* reply, void* context) {
    auto* tls = static_cast<CoprocessorTlsCrypto*>(context);
    if (const char* fault = board_control_get_string(request, "fault"); fault != nullptr) {
        // "clear" is an alias for the table's "none"; both are accepted.
        const char* name = std::strcmp(fault, "clear") == 0 ? "none" : fault;
        const auto* found = std::find_if(kFaultNames.begin(), kFaultNames.end(),
                                         [&](const char* known) { return std::strcmp(name, known) == 0; });
        // The defaults apply to each command that sets a fault: after delay_ms=200, a plain
        // fault=delay is back at 1500.
        long long delay_ms = COPROCESSOR_TLS_DELAY_DEFAULT_MS;
        long long size = kWrongSizeDefault;
        // Presence is tested apart from the type, so a missing value keeps its default while one
        // of the wrong type fails.
        if (cJSON_GetObjectItemCaseSensitive(request, "delay_ms") != nullptr
            && !board_control_get_int(request, "delay_ms", &delay_ms)) {
            return board_control_fail(reply, "delay_ms= must be a number");
        }
        if (cJSON_GetObjectItemCaseSensitive(request, "size") != nullptr
            && !board_control_get_int(request, "size", &size)) {
            return board_control_fail(reply, "size= must be a number");
        }
        if (found == kFaultNames.end()) {
            return board_control_fail(reply, "fault= must be delay, reuse_id, refuse, wrong_size, oversized_length or clear");
        }
        // The range tests must come before the casts: 4294967297 would otherwise narrow to 1 and
        // pass as a valid delay.
        if (delay_ms < 0 || size < 0 || delay_ms > UINT32_MAX || size > UINT32_MAX
            || !coprocessor_tls_crypto_set_fault(tls, static_cast<CoprocessorTlsFault>(found - kFaultNames.begin()),
                                                 static_cast<uint32_t>(delay_ms), static_cast<uint32_t>(size))) {
            return board_control_fail(reply, "delay_ms= must be 1 to %u and size= 1 to 1019 but not 808",
                                      COPROCESSOR_TLS_DELAY_MAX_MS);
        }
    }
    const CoprocessorTlsCryptoStats stats = tls->stats;
    cJSON_AddBoolToObject(reply, "keys", stats.keys);
    cJSON_AddStringToObject(reply, "fault", kFaultNames[stats.fault]);
    cJSON_AddNumberToObject(reply, "requests", stats.requests);
    cJSON_AddNumberToObject(reply, "answered", stats.answered);
    cJSON_AddNumberToObject(reply, "refused", stats.refused);
    cJSON_AddNumberToObject(reply, "malformed", stats.malformed);
    cJSON_AddNumberToObject(reply, "unanswered", stats.unanswered);
    cJSON_AddNumberToObject(reply, "pending", stats.pending);
    return true;
}

} // namespace

extern "C" {

CoprocessorTlsCrypto* coprocessor_tls_crypto_alloc(BoardModel* model, Coprocessor* coprocessor, const char* folder) {
    auto* tls = new CoprocessorTlsCrypto();
    tls->coprocessor = coprocessor;
    tls->stats.delay_ms = COPROCESSOR_TLS_DELAY_DEFAULT_MS;
    tls->stats.wrong_size = kWrongSizeDefault;
    if (folder != nullptr && folder[0] != '\0') {
        tls->keys = coprocessor::load_tls_keys(folder);
    }
    tls->stats.keys = tls->keys != nullptr;
    if (!tls->stats.keys) {
        board_log("coprocessor: no TLS keys; every TLS request will be refused");
    }
    // The receiver, the listener and the model's device are all given this same pointer, so it
    // must stay valid for as long as they may call back.
    coprocessor_set_receiver(coprocessor, coprocessor::kTlsCryptoChannel, on_request, tls);
    const CoprocessorListener listener{tls, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    const BoardModelDevice device{"coprocessor_tls_crypto", tls, on_envelope, nullptr, nullptr, nullptr,
                                  next_timeout_ms, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    return tls;
}

void coprocessor_tls_crypto_free(CoprocessorTlsCrypto* tls) {
    delete tls;
}

bool coprocessor_tls_crypto_add_commands(CoprocessorTlsCrypto* tls, BoardControl* control) {
    const BoardControlCommand command{
        "tls_crypto", "[fault=delay|reuse_id|refuse|wrong_size|oversized_length|clear] [delay_ms=N] [size=N]",
        "the co-processor's TLS key: counts; fault= spoils the next answer (refuse: all, until clear)", command_tls,
        tls};
    return board_control_add_command(control, &command);
}

bool coprocessor_tls_crypto_set_fault(CoprocessorTlsCrypto* tls, CoprocessorTlsFault fault, uint32_t delay_ms,
                                      uint32_t size) {
    // The unsigned cast lets one comparison cover both ends, as a negative value becomes a very
    // large one.
    if (static_cast<unsigned>(fault) >= CoprocessorTlsFaultCount) {
        return false;
    }
    if (fault == CoprocessorTlsFaultDelay && (delay_ms == 0 || delay_ms > COPROCESSOR_TLS_DELAY_MAX_MS)) {
        return false;
    }
    if (fault == CoprocessorTlsFaultWrongSize
        && (size == 0 || size > 1019 || size == coprocessor::kTlsResponseSize)) {
        return false;
    }
    // Reached only after all checks, so a refused call changes nothing. A new fault replaces one
    // still armed, and settings that belong to other faults are kept.
    tls->stats.fault = fault;
    if (fault == CoprocessorTlsFaultDelay) {
        tls->stats.delay_ms = delay_ms;
    }
    if (fault == CoprocessorTlsFaultWrongSize) {
        tls->stats.wrong_size = size;
    }
    return true;
}

CoprocessorTlsCryptoStats coprocessor_tls_crypto_get_stats(const CoprocessorTlsCrypto* tls) {
    return tls->stats;
}

} // extern "C"
