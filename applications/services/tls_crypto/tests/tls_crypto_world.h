#pragma once

// The service against the board's co-processor in one process (link_world.h): the model's TLS
// key service with its key material in a scratch folder, the real link, and "TlsCryptoSrv"
// started from its entry as the services table starts it.

#include "link_world.h"

#include "tls_crypto_private.h"

#include "coprocessor_tls_crypto.h"
#include "tls_test_pki.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tls_world {

using link_test::Clock;
using link_test::in_firmware;
using Bytes = std::vector<uint8_t>;

inline std::string scratch_folder(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

struct CryptoWorld {
    std::string folder;
    link_test::World world;
    link_test::LinkMarkers markers;
    CoprocessorTlsCrypto* model = nullptr;
    TlsCrypto* tls = nullptr;

    explicit CryptoWorld(std::string dir) : folder(std::move(dir)) {
        world.board->on_board([this](BoardModel* board, BoardSerial*, Coprocessor* cp) {
            model = coprocessor_tls_crypto_alloc(board, cp, folder.c_str());
        });
        markers.open(world);
        VexoThread* service = vexo_thread_alloc_ex("TlsCryptoSrv", 16384, tls_crypto_srv, nullptr);
        vexo_thread_start(service);
        in_firmware([this] { tls = static_cast<TlsCrypto*>(vexo_record_open(RECORD_TLS_CRYPTO)); });
    }

    CoprocessorTlsCryptoStats stats() {
        CoprocessorTlsCryptoStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_tls_crypto_get_stats(model); });
        return stats;
    }

    bool set_fault(CoprocessorTlsFault fault, uint32_t delay_ms = 1500, uint32_t size = 807) {
        bool ok = false;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            ok = coprocessor_tls_crypto_set_fault(model, fault, delay_ms, size);
        });
        return ok;
    }

    // Waits until every answer the model holds back has gone and has reached the firmware.
    bool settle() {
        return world.wait_for([&] { return stats().pending == 0; }) && markers.flush(world);
    }

    TlsCryptoStatus certificate(TlsCryptoKeyId key, TlsCryptoCertificate* out) {
        TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
        in_firmware([&] { status = tls_crypto_get_certificate(tls, key, out); });
        return status;
    }

    TlsCryptoStatus sign(const Bytes& message, TlsCryptoSignature* out) {
        TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
        in_firmware([&] { status = tls_crypto_sign(tls, TlsCryptoKeyIdDevice, message.data(), message.size(), out); });
        return status;
    }

    // The DER of a certificate the model keeps in its folder ("device", "intermediate", "lab_ca").
    Bytes folder_der(const char* name) const {
        const tls_test::Cert cert = tls_test::read_certificate(folder + "/" + name + ".crt");
        unsigned char* der = nullptr;
        const int size = cert ? i2d_X509(cert.get(), &der) : 0;
        Bytes bytes(der, der + std::max(size, 0));
        OPENSSL_free(der);
        return bytes;
    }

    [[noreturn]] void end(link_test::Verdict& verdict) {
        std::filesystem::remove_all(folder);
        verdict.end();
    }
};

// A call on a firmware thread of its own, started at once; the result once it returned.
class Caller {
public:
    explicit Caller(std::function<TlsCryptoStatus()> call) : call_(std::move(call)), started_(Clock::now()) {
        thread_ = vexo_thread_alloc_ex("Caller", 16384, body, this);
        vexo_thread_start(thread_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Once the call itself began (the thread started): when, and whether yet.
    bool running() const { return running_.load(); }
    Clock::time_point running_since() const { return running_since_; }
    Clock::time_point created() const { return started_; }
    bool done() const { return done_.load(); }
    TlsCryptoStatus status() const { return status_.load(); }
    long elapsed_ms() const { return elapsed_ms_.load(); }

private:
    static int32_t body(void* context) {
        auto* caller = static_cast<Caller*>(context);
        caller->running_since_ = Clock::now();
        caller->running_ = true;
        caller->status_ = caller->call_();
        caller->elapsed_ms_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - caller->started_).count();
        caller->done_ = true;
        return 0;
    }

    std::function<TlsCryptoStatus()> call_;
    Clock::time_point started_;
    VexoThread* thread_ = nullptr;
    std::atomic<TlsCryptoStatus> status_{TlsCryptoStatusOk};
    std::atomic<long> elapsed_ms_{0};
    Clock::time_point running_since_;
    std::atomic<bool> running_{false};
    std::atomic<bool> done_{false};
};

} // namespace tls_world
