// The co-processor's crypto-backup and TLS-key services over the real link, against a peer in the
// firmware written from the channels' layouts alone: the user-data area read, written and wiped
// (also after a board restart), the TLS certificates as a chain to the lab CA, signatures by the
// device key, and what both refuse, count or never send. One world per process (link_world.h).

#include "link_world.h"

#include "coprocessor_crypto_backup.h"
#include "coprocessor_tls_crypto.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace link_test;
using Bytes = std::vector<uint8_t>;

// ---- The layouts, as the firmware's side will send and read them ------------------------------

enum BackupCmd : uint32_t { Read = 0, Write = 1, NwpInit = 2, NwpDeinit = 3, UserDataWipe = 4, Ask = 5, Nack = 6 };

// Packed so that the offsets are those on the wire: 12 header bytes and 512 of data make 524. That
// is below the 1019 bytes of a frame, so each message reaches the callback whole and the test
// needs no reassembly.
struct __attribute__((packed)) BackupEvent {
    uint32_t cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[512];
};
static_assert(sizeof(BackupEvent) == 524);

// The length stands after a fixed 800-byte field, so a request can claim 801 bytes without
// growing. The sizes add up as 1 + 1 + 2 + 1 + 3 + 800 + 4 = 812.
struct __attribute__((packed)) TlsRequest {
    uint8_t type;
    uint8_t pad0;
    uint16_t id;
    uint8_t key_id;
    uint8_t pad1[3];
    uint8_t message[800];
    uint32_t message_length;
};
static_assert(sizeof(TlsRequest) == 812);

// Which half of the union counts depends on `type`: 0 is a certificate, 1 a signature. Their
// lengths lie at different offsets, 804 and 84, so reading the wrong half gives an unrelated
// number. The response has the certificate's full size in either case.
struct __attribute__((packed)) TlsResponse {
    uint8_t type;
    uint8_t status;
    uint16_t id;
    union {
        struct __attribute__((packed)) {
            uint8_t bytes[800];
            uint32_t length;
        } certificate;
        struct __attribute__((packed)) {
            uint8_t bytes[80];
            uint32_t length;
        } signature;
    };
};
static_assert(sizeof(TlsResponse) == 808);

// Forty blocks of 512 bytes, the payload of one backup message.
constexpr size_t kAreaSize = 20480;
constexpr uint32_t kWait = 10000;

// ---- The peer: what arrives on one channel, in order ------------------------------------------

class Peer {
public:
    // Runs on the link's receive thread, where `data` is valid only during the call. It therefore
    // copies the bytes, queues them and returns, leaving all checks to the test's thread.
    static void receive(const void* data, size_t size, void* context) {
        auto* peer = static_cast<Peer*>(context);
        std::lock_guard lock(peer->mutex_);
        peer->arrived_.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        peer->changed_.notify_all();
    }

    std::optional<Bytes> next(uint32_t timeout_ms = kWait) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so a message that arrived ahead of the call is
        // returned at once. Nothing within the time gives nullopt.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !arrived_.empty(); })) {
            return std::nullopt;
        }
        Bytes bytes = std::move(arrived_.front());
        arrived_.pop_front();
        return bytes;
    }

    // A count for this moment only: zero proves that nothing came only after a settle, which lets
    // answers still on their way arrive.
    size_t waiting() {
        std::lock_guard lock(mutex_);
        return arrived_.size();
    }

    // Everything that ever arrived, for the check that no key left.
    std::vector<Bytes> all;

private:
    // Guards the queue, which the receive thread fills and the test's thread empties. The list
    // `all` is outside the lock because only the test's thread touches it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> arrived_;
};

// mkdtemp replaces the six X characters in the string's own buffer, so `pattern` holds the real
// path afterwards. An empty result means that no folder was made.
std::string scratch_folder(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// One board, one link and the two services, with the firmware's end of both channels. The order of
// the members matters: `folder` and `backup` stand before `world` because the callback given to
// the world's constructor uses them. Were `backup` declared later, its nullptr initializer would
// run after the world's and could wipe the pointer the callback stored.
struct KeysWorld {
    std::string folder;
    CoprocessorCryptoBackup* backup = nullptr;
    CoprocessorTlsCrypto* tls = nullptr;
    World world;
    LinkMarkers markers;
    Peer backup_peer;
    Peer tls_peer;
    IntercomChannel* backup_ch = nullptr;
    IntercomChannel* tls_ch = nullptr;

    explicit KeysWorld(std::string dir)
        : folder(std::move(dir)), world([this](Coprocessor* cp) {
              backup = coprocessor_crypto_backup_alloc(cp, folder.c_str());
          }) {
        // The TLS service also needs the board model, which the callback above does not receive,
        // so it is created once the world exists.
        world.board->on_board([this](BoardModel* model, BoardSerial*, Coprocessor* cp) {
            tls = coprocessor_tls_crypto_alloc(model, cp, folder.c_str());
        });
        markers.open(world);
        // Channels this side has not announced (yet): the link lets the firmware send on them
        // once the co-processor announced them, but the co-processor must not answer.
        world.wait_for([&] { return world.status() == IntercomStatusOk; });
        // Taken straight from the link's array instead of through intercom_channel_open, which
        // would announce the channel. This lets a test send while the co-processor still has to
        // hold its answers back.
        backup_ch = &world.link.load()->channels[IntercomChannelIdCryptoBackup];
        tls_ch = &world.link.load()->channels[IntercomChannelIdTlsCrypto];
    }

    // Announces both channels and sets their callbacks; answers can be collected from here on. The
    // channel pointers taken in the constructor stay in use for sending.
    void open_channels() {
        in_firmware([&] {
            intercom_channel_open(world.link.load(), IntercomChannelIdCryptoBackup, Peer::receive, &backup_peer);
            intercom_channel_open(world.link.load(), IntercomChannelIdTlsCrypto, Peer::receive, &tls_peer);
        });
    }

    // Only a complete send counts as success; intercom_tx reports fewer bytes when its 2000 ms run
    // out, for instance because the co-processor did not announce the channel.
    bool send(IntercomChannel* channel, const void* data, size_t size) {
        size_t sent = 0;
        in_firmware([&] { sent = intercom_tx(channel, data, size, 2000); });
        return sent == size;
    }

    CoprocessorCryptoBackupStats backup_stats() {
        CoprocessorCryptoBackupStats stats{};
        // The lambda fills a local by reference, so this relies on on_board finishing the call
        // before it returns.
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_crypto_backup_get_stats(backup); });
        return stats;
    }

    CoprocessorTlsCryptoStats tls_stats() {
        CoprocessorTlsCryptoStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_tls_crypto_get_stats(tls); });
        return stats;
    }

    // Counts the frames of the whole board, the markers' included, so comparisons have to allow
    // for the marker that a flush brings back.
    uint32_t frames_sent() {
        return world.board->stats().frames_sent;
    }

    // Waits until the model has taken `count` messages of a channel in, then until whatever it
    // sent in answer has arrived.
    bool settle(const std::function<uint32_t()>& taken, uint32_t count) {
        // The flush has to come second: a marker sent before the message was taken in would say
        // nothing about an answer still to be made.
        return world.wait_for([&] { return taken() >= count; }) && markers.flush(world);
    }

    // One backup request and the command of its answer (0xFFFFFFFF when none came).
    uint32_t backup_request(uint32_t cmd, uint32_t address = 0, const uint8_t* data = nullptr, uint32_t size = 0) {
        BackupEvent event{};
        event.cmd = cmd;
        event.address = address;
        // The size goes out as given although the copy below stops at 512, so a size of 513
        // reaches the model as an invalid claim inside a message of the right length.
        event.data_size = size;
        if (data != nullptr) {
            std::memcpy(event.data, data, std::min<size_t>(size, sizeof event.data));
        }
        if (!send(backup_ch, &event, sizeof event)) {
            return 0xFFFFFFFF;
        }
        // Takes one message only. After a Read the data messages that follow the Ask stay queued
        // for read_area.
        const auto answer = backup_peer.next();
        if (!answer || answer->size() != sizeof(BackupEvent)) {
            return 0xFFFFFFFF;
        }
        backup_peer.all.push_back(*answer);
        BackupEvent reply;
        std::memcpy(&reply, answer->data(), sizeof reply);
        return reply.cmd;
    }

    // Reads the area: Ask, then Read messages of 512 bytes in order; empty on any deviation.
    Bytes read_area(size_t expected_messages = kAreaSize / 512) {
        if (backup_request(Read) != Ask) {
            return {};
        }
        Bytes area;
        for (size_t i = 0; i < expected_messages; ++i) {
            const auto message = backup_peer.next();
            BackupEvent event{};
            if (!message || message->size() != sizeof event) {
                return {};
            }
            std::memcpy(&event, message->data(), sizeof event);
            // Each address must equal the number of bytes collected so far, so a lost, repeated or
            // reordered message shows at once: the third one has to carry 1024.
            if (event.cmd != Read || event.address != area.size() || event.data_size != 512) {
                return {};
            }
            area.insert(area.end(), event.data, event.data + 512);
        }
        return area;
    }

    // Sends one request and returns the next answer in the queue, whatever its id. Callers compare
    // the id themselves, which is what lets them see answers out of order. A given `length`
    // replaces the message's real size in the request, for claims that do not match the content.
    std::optional<TlsResponse> tls_request(uint8_t type, uint16_t id, uint8_t key_id, const Bytes& message = {},
                                           std::optional<uint32_t> length = std::nullopt) {
        TlsRequest request{};
        request.type = type;
        request.id = id;
        request.key_id = key_id;
        // Clipped to the 800-byte field; what is not filled stays zero from the initializer above.
        std::copy_n(message.begin(), std::min(message.size(), sizeof request.message), request.message);
        request.message_length = length.value_or(static_cast<uint32_t>(message.size()));
        if (!send(tls_ch, &request, sizeof request)) {
            return std::nullopt;
        }
        return tls_answer();
    }

    std::optional<TlsResponse> tls_answer(uint32_t timeout_ms = kWait) {
        const auto answer = tls_peer.next(timeout_ms);
        if (!answer) {
            return std::nullopt;
        }
        // Recorded before the size check, so answers of a wrong size are also kept for the search
        // for key bytes and for the wrong_size case.
        tls_peer.all.push_back(*answer);
        // A wrong size gives the same nullopt as no answer; the last entry of `all` tells the two
        // apart.
        if (answer->size() != sizeof(TlsResponse)) {
            return std::nullopt;
        }
        TlsResponse response;
        std::memcpy(&response, answer->data(), sizeof response);
        return response;
    }
};

// The folder goes first because verdict.end() does not return. The backup scenario calls
// verdict.end() directly instead, since its folder must outlive the process.
[[noreturn]] void end(Verdict& verdict, const std::string& folder) {
    std::filesystem::remove_all(folder);
    verdict.end();
}

Bytes random_bytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        // A repeatable generator: the same seed gives the same bytes, so a failure can be
        // reproduced. Unsigned overflow is part of the step. Seed 1 becomes 0x41C67EA6, and bits
        // 16 to 23 give 0xC6 as the first byte.
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// ---- Crypto backup -----------------------------------------------------------------------------

[[noreturn]] void backup_round_trip(const std::string& folder) {
    KeysWorld w(folder);
    Verdict verdict;

    // Before this side announced the channel, a request is taken in but nothing answers it.
    const uint32_t sent_before = w.frames_sent();
    // NwpInit is chosen because it leaves a trace: the session it opens can be closed later, which
    // shows that the request was carried out and not merely counted.
    BackupEvent early{};
    early.cmd = NwpInit;
    verdict.check(w.send(w.backup_ch, &early, sizeof early), "a request on the unannounced channel");
    verdict.check(w.settle([&] { return w.backup_stats().requests; }, 1), "the model took it in");
    // The one extra frame is the marker of the flush in settle; an answer would have made it two.
    verdict.check(w.frames_sent() == sent_before + 1, "only the marker went out");
    verdict.check(w.backup_stats().unanswered == 1, "the answer was held back");

    w.open_channels();
    // The early request opened a session all the same; closed, every request is refused.
    verdict.check(w.backup_request(NwpDeinit) == Ask, "the early session is closed");
    // The second NwpDeinit shows that closing a closed session is refused too, and 9 lies outside
    // the known commands.
    for (uint32_t cmd : std::initializer_list<uint32_t>{Read, Write, UserDataWipe, NwpDeinit, 9}) {
        // The temporary vector lives until the end of the full expression, so its data pointer is
        // valid throughout the request.
        verdict.check(w.backup_request(cmd, 0, random_bytes(512, 1).data(), 512) == Nack,
                      "a request outside a session gets Nack");
    }
    verdict.check(w.backup_request(NwpInit) == Ask, "NwpInit opens a session");
    const Bytes block = random_bytes(512, 2);
    struct Refused {
        uint32_t address;
        uint32_t size;
    };
    // One case for each bound: 20224 + 512 runs over the end at 20480, 20480 is the first address
    // outside, 0xFFFFFF00 + 512 wraps to 256 in 32 bits and would pass a plain comparison of the
    // sum, and 513 exceeds a message's data.
    for (const Refused& r : {Refused{kAreaSize - 256, 512}, Refused{kAreaSize, 1}, Refused{0xFFFFFF00u, 512},
                             Refused{0, 513}}) {
        verdict.check(w.backup_request(Write, r.address, block.data(), r.size) == Nack,
                      "a write outside the area or above 512 bytes gets Nack");
    }
    verdict.check(w.backup_request(9) == Nack, "an unknown command gets Nack");

    // Wipe, 40 writes, a read: the same 20480 bytes.
    const Bytes data = random_bytes(kAreaSize, 3);
    verdict.check(w.backup_request(UserDataWipe) == Ask, "wipe");
    // Starts as zeros, so the 0xFF bytes compared below can only have come from the model's area.
    Bytes wiped(kAreaSize);
    w.world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
        coprocessor_crypto_backup_get_area(w.backup, wiped.data());
    });
    verdict.check(wiped == Bytes(kAreaSize, 0xFF), "the wiped area is erased");
    bool written = true;
    for (uint32_t offset = 0; offset < kAreaSize; offset += 512) {
        // The request stands before `written` so that && cannot skip it: all 40 writes go out even
        // after one was refused.
        written = w.backup_request(Write, offset, data.data() + offset, 512) == Ask && written;
    }
    verdict.check(written, "40 writes acknowledged");
    verdict.check(w.read_area() == data, "a read gives the written area back");
    verdict.check(w.backup_request(NwpDeinit) == Ask, "NwpDeinit");
    verdict.check(w.backup_request(Read) == Nack, "after the session: Nack");

    // Messages of another size are counted and not answered.
    const uint32_t requests = w.backup_stats().requests;
    // One byte short of the 524-byte message, and one byte over it below.
    const Bytes short_message(523, 0);
    const Bytes long_message(525, 0);
    verdict.check(w.send(w.backup_ch, short_message.data(), short_message.size())
                      && w.send(w.backup_ch, long_message.data(), long_message.size()),
                  "two wrong sizes sent");
    verdict.check(w.settle([&] { return w.backup_stats().malformed; }, 2), "counted");
    // A malformed message must not raise the request count either, so the two counters stay
    // separate.
    verdict.check(w.backup_peer.waiting() == 0 && w.backup_stats().requests == requests, "and not answered");

    // The temporary stream closes at the end of this statement, so the file is complete before
    // verdict.end() ends the process. The next process compares the area with it.
    std::ofstream(folder + "/expected.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    verdict.end();
}

// Runs in a fresh process on the folder that backup_round_trip left behind, so the data can only
// come from what was stored there. It then checks the two faults of the backup model. The folder
// is left for the test body to remove.
[[noreturn]] void backup_after_a_board_restart(const std::string& folder) {
    KeysWorld w(folder);
    Verdict verdict;
    w.open_channels();
    // If the file cannot be read this stays all zeros, which does not match the written pattern,
    // so the comparison fails instead of passing by accident.
    Bytes expected(kAreaSize);
    std::ifstream(folder + "/expected.bin", std::ios::binary).read(reinterpret_cast<char*>(expected.data()), kAreaSize);
    verdict.check(w.backup_request(NwpInit) == Ask, "a session");
    verdict.check(w.read_area() == expected, "the area written before the restart");

    w.world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
        coprocessor_crypto_backup_set_fault(w.backup, CoprocessorCryptoBackupFaultStopMidway);
    });
    // Twenty messages of 512 bytes are 10240, half of the area. Asking for the usual forty would
    // wait out the timeout on the next one and return nothing.
    verdict.check(w.read_area(20).size() == kAreaSize / 2, "stop_midway sends half of the area");
    // A count of zero is met at once, so only the flush remains; whatever the model still sent
    // would then be in the queue.
    verdict.check(w.settle([] { return 0u; }, 0) && w.backup_peer.waiting() == 0, "and nothing more");
    w.world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
        coprocessor_crypto_backup_set_fault(w.backup, CoprocessorCryptoBackupFaultRefuse);
    });
    // The session opened above is still open, so this NwpDeinit would otherwise get Ask; the Nack
    // comes from the fault.
    verdict.check(w.backup_request(NwpDeinit) == Nack && w.backup_request(NwpInit) == Nack, "refuse: every request Nack");
    verdict.end();
}

// ---- TLS key -----------------------------------------------------------------------------------

Bytes der_of_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* cert = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    unsigned char* der = nullptr;
    // With a null `der`, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below. A
    // negative size on error is clamped to 0, so every failure gives an empty result, which equals
    // no real certificate.
    const int size = cert != nullptr ? i2d_X509(cert, &der) : 0;
    Bytes bytes(der, der + std::max(size, 0));
    OPENSSL_free(der);
    X509_free(cert);
    return bytes;
}

bool write_pem(const Bytes& der, const std::string& path) {
    // d2i_X509 advances the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    FILE* file = std::fopen(path.c_str(), "w");
    const bool ok = cert != nullptr && file != nullptr && PEM_write_X509(file, cert) == 1;
    if (file != nullptr) {
        std::fclose(file);
    }
    X509_free(cert);
    return ok;
}

// The public key comes from the certificate and not from a key file, so success also proves that
// the signing key belongs to that certificate. The message is passed unhashed; SHA-256 is applied
// inside.
bool verifies(const Bytes& certificate_der, const Bytes& message, const uint8_t* signature, size_t size) {
    const unsigned char* p = certificate_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size()));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = cert != nullptr
                    && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1
                    && EVP_DigestVerify(context, signature, size, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    // X509_get0_pubkey only lends the key, so it is not freed separately and the certificate must
    // outlive the verification.
    X509_free(cert);
    return ok;
}

// The private scalar of a PEM key file, as it would appear if it ever left.
Bytes private_scalar(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    BIGNUM* scalar = nullptr;
    // A P-256 scalar has 32 bytes. BN_bn2binpad keeps leading zeros, so the pattern has its full
    // length even for a small scalar; any failure clears it.
    Bytes bytes(32);
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1
        || BN_bn2binpad(scalar, bytes.data(), static_cast<int>(bytes.size())) != 32) {
        bytes.clear();
    }
    BN_free(scalar);
    EVP_PKEY_free(key);
    return bytes;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    // std::search finds an empty pattern at the very start, so an empty needle is excluded first.
    return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Returns standard output and error together and drops the exit status, so callers judge by the
// text. If the command could not be started the text is empty.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return output;
}

// Goes from the unannounced channel through certificates, signatures, refusals and wrong sizes to
// the model's faults. The order matters in places: the device certificate fetched early verifies
// the signatures, the reuse_id case depends on the id sent before it, and the search for key bytes
// comes last because it covers every answer collected on the way.
[[noreturn]] void tls_key(const std::string& folder) {
    KeysWorld w(folder);
    Verdict verdict;

    TlsRequest early{};
    early.type = 0;
    early.key_id = 1;
    const uint32_t sent_before = w.frames_sent();
    verdict.check(w.send(w.tls_ch, &early, sizeof early), "a request on the unannounced channel");
    verdict.check(w.settle([&] { return w.tls_stats().requests; }, 1), "the model took it in");
    verdict.check(w.frames_sent() == sent_before + 1 && w.tls_stats().unanswered == 1, "nothing answered it");
    w.open_channels();

    // The certificates: the folder's, a chain from the device to the lab CA.
    const auto intermediate = w.tls_request(0, 100, 0);
    // Key id 0 names the intermediate and 1 the device; different request ids show that each
    // answer belongs to its own request.
    const auto device = w.tls_request(0, 101, 1);
    verdict.check(intermediate && intermediate->type == 0 && intermediate->status == 0 && intermediate->id == 100,
                  "the intermediate certificate, with the request's type and id");
    verdict.check(device && device->type == 0 && device->status == 0 && device->id == 101, "the device certificate");
    // Leaves before the copies below: a missing answer cannot be read, and a length above 800
    // would run past the certificate field. end() does not return.
    if (!intermediate || !device || intermediate->certificate.length > 800 || device->certificate.length > 800) {
        end(verdict, folder);
    }
    const Bytes intermediate_der(intermediate->certificate.bytes,
                                 intermediate->certificate.bytes + intermediate->certificate.length);
    const Bytes device_der(device->certificate.bytes, device->certificate.bytes + device->certificate.length);
    verdict.check(intermediate_der == der_of_file(folder + "/intermediate.crt"), "equal to the folder's intermediate");
    verdict.check(device_der == der_of_file(folder + "/device.crt"), "equal to the folder's device certificate");
    verdict.check(write_pem(intermediate_der, folder + "/peer_intermediate.pem")
                      && write_pem(device_der, folder + "/peer_device.pem"),
                  "the certificates parse");
    // Only the lab CA is given as a root. The intermediate goes in as -untrusted, which offers it
    // for building the chain, so the result depends on its signature as well.
    const std::string verified = run("openssl verify -purpose sslclient -CAfile " + folder + "/lab_ca.crt -untrusted "
                                     + folder + "/peer_intermediate.pem " + folder + "/peer_device.pem");
    verdict.check(verified.find("peer_device.pem: OK") != std::string::npos, "openssl verify: device -> intermediate -> lab CA");
    // The tool's own output is printed only on failure, where it names the reason.
    if (verified.find(": OK") == std::string::npos) {
        std::fprintf(stderr, "%s", verified.c_str());
    }

    // Signatures of the whole message's SHA-256 by the device key.
    for (size_t size : {size_t{1}, size_t{800}}) {
        const Bytes message = random_bytes(size, static_cast<uint32_t>(size));
        const auto signed_ = w.tls_request(1, static_cast<uint16_t>(200 + size), 1, message);
        // 72 bytes is the longest DER form of a P-256 signature: 2 for the sequence and twice 2 +
        // 33 for its integers.
        verdict.check(signed_ && signed_->type == 1 && signed_->status == 0 && signed_->id == 200 + size
                          && signed_->signature.length <= 72,
                      "a signature answers");
        verdict.check(signed_ && verifies(device_der, message, signed_->signature.bytes, signed_->signature.length),
                      "and verifies with the device certificate's key");
    }

    // Refused with status 2, carrying the request's type and id.
    struct Refused {
        const char* name;
        uint8_t type;
        uint8_t key_id;
        uint32_t length;
    };
    // Every case has one thing wrong while the rest would be accepted, so the refusal points to
    // that one field. Type 5 also shows that an unknown type is echoed back unchanged.
    const Refused refused[] = {
        {"signing with the intermediate's key", 1, 0, 32},
        {"a key id of 2 for a certificate", 0, 2, 0},
        {"a key id of 2 for a signature", 1, 2, 32},
        {"an empty message", 1, 1, 0},
        {"801 bytes", 1, 1, 801},
        {"an unknown type", 5, 1, 32},
    };
    uint16_t id = 300;
    for (const Refused& r : refused) {
        // The content is 32 bytes in every case; only the length field varies, so 0 and 801 are
        // mere claims.
        const auto answer = w.tls_request(r.type, id, r.key_id, Bytes(32, 0x11), r.length);
        verdict.check(answer && answer->status == 2 && answer->type == r.type && answer->id == id, r.name);
        // A new id for each case, 300 to 305, so a leftover answer cannot pass for the current
        // one.
        ++id;
    }

    // Requests of another size are counted, never answered.
    const Bytes short_request(811, 0);
    // One byte over the 812-byte request; the one above is one byte short.
    const Bytes long_request(813, 0);
    const uint32_t answered = w.tls_stats().answered;
    verdict.check(w.send(w.tls_ch, short_request.data(), short_request.size())
                      && w.send(w.tls_ch, long_request.data(), long_request.size()),
                  "two wrong sizes sent");
    verdict.check(w.settle([&] { return w.tls_stats().malformed; }, 2), "counted");
    verdict.check(w.tls_peer.waiting() == 0 && w.tls_stats().answered == answered, "and not answered");

    // The model's faults, each on the next answer.
    const auto set_fault = [&](CoprocessorTlsFault fault, uint32_t size = 807) {
        w.world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            // The 1500 goes along with every fault; the delay case below checks for at least 1400
            // ms.
            coprocessor_tls_crypto_set_fault(w.tls, fault, 1500, size);
        });
    };
    set_fault(CoprocessorTlsFaultDelay);
    TlsRequest delayed{};
    delayed.type = 0;
    delayed.id = 400;
    delayed.key_id = 1;
    // Taken before the send, so the measured time includes the way there and can only be longer
    // than the delay itself.
    const auto delayed_at = Clock::now();
    // Uses send and not tls_request, which would block until the delayed answer came and leave no
    // chance for a second request to overtake it.
    verdict.check(w.send(w.tls_ch, &delayed, sizeof delayed), "a request whose answer is delayed");
    const auto prompt = w.tls_request(0, 401, 0);
    verdict.check(prompt && prompt->id == 401, "the next request is answered first");
    const auto late = w.tls_answer();
    verdict.check(late && late->id == 400 && Clock::now() - delayed_at >= std::chrono::milliseconds(1400),
                  "the delayed answer comes later");
    set_fault(CoprocessorTlsFaultReuseId);
    // One request brings two messages here: tls_request returns the refusal, and tls_answer then
    // takes the real answer. The stale id is 401, the last one requested, although 400 was
    // answered after it.
    const auto stale = w.tls_request(0, 500, 1);
    const auto fresh = w.tls_answer();
    verdict.check(stale && stale->id == 401 && stale->status == 2, "reuse_id: a refusal with the previous id first");
    verdict.check(fresh && fresh->id == 500 && fresh->status == 0, "then the answer");
    set_fault(CoprocessorTlsFaultWrongSize, 809);
    // The result is dropped because a wrong size always gives nullopt; the 809 bytes are checked
    // through the record instead.
    w.tls_request(0, 501, 1);
    verdict.check(!w.tls_peer.all.empty() && w.tls_peer.all.back().size() == 809, "wrong_size: 809 bytes");
    set_fault(CoprocessorTlsFaultOversizedLength);
    const auto oversized = w.tls_request(1, 502, 1, Bytes(10, 1));
    // The length is only compared and not used for reading, as it exceeds the 80-byte signature
    // field.
    verdict.check(oversized && oversized->status == 0 && oversized->signature.length > 80, "oversized_length");
    set_fault(CoprocessorTlsFaultRefuse);
    // One certificate and one signature request, both otherwise valid, show that the refusal holds
    // for both types and for more than one answer.
    const auto refused_a = w.tls_request(0, 503, 1);
    const auto refused_b = w.tls_request(1, 504, 1, Bytes(10, 1));
    verdict.check(refused_a && refused_a->status == 2 && refused_b && refused_b->status == 2, "refuse: every request");
    set_fault(CoprocessorTlsFaultNone);
    // The same kind of request that was just refused succeeds, so the fault leaves nothing behind.
    const auto cleared = w.tls_request(0, 505, 1);
    verdict.check(cleared && cleared->status == 0, "cleared: answered again");

    // No answer ever carried a private key.
    bool leaked = false;
    // The intermediate's and the CA's keys are searched for as well as the device's, in every
    // answer including the late, refused and wrongly sized ones.
    for (const char* name : {"/device.key", "/intermediate.key", "/lab_ca.key"}) {
        const Bytes scalar = private_scalar(folder + name);
        // Without this check an unreadable key file would give an empty pattern, which is never
        // found, and the search would pass without testing anything.
        verdict.check(scalar.size() == 32, "the key files hold P-256 keys");
        for (const Bytes& answer : w.tls_peer.all) {
            leaked = leaked || contains(answer, scalar);
        }
    }
    verdict.check(!leaked, "no answer carries key bytes");
    end(verdict, folder);
}

TEST(CoprocessorKeysLinkDeathTest, UserDataAcrossABoardRestart) {
    const std::string folder = scratch_folder("coprocessor_backup");
    ASSERT_FALSE(folder.empty());
    // EXPECT_EXIT runs its statement in a child process, which gives each scenario a world of its
    // own. The two must stay in this order: the first stores the area and expected.bin in the
    // folder, the second reads both. Exit code 0 is the pass, and the empty pattern accepts any
    // error output.
    EXPECT_EXIT(backup_round_trip(folder), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(backup_after_a_board_restart(folder), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(folder);
}

TEST(CoprocessorKeysLinkDeathTest, TlsKey) {
    const std::string folder = scratch_folder("coprocessor_tls");
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(tls_key(folder), ::testing::ExitedWithCode(0), "");
    // On a normal end the child has already removed the folder, and removing a missing path does
    // nothing. This call covers a child that died earlier.
    std::filesystem::remove_all(folder);
}

} // namespace
