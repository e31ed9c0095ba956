// Full TLS 1.3 handshakes per second against an in-process OpenSSL server that requires a client
// certificate: the client signing with the device key (the signing hook, "TlsCryptoSrv", the
// link and the board's co-processor model, all in this process) beside the same client with a
// software P-256 key. Printed at the end: the device key's rate as a share of the software
// key's (the target is at least 0.5).

#include "tls_crypto_world.h"
#include "tls_test_client.h"

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using tls_test::Role;

// Accepts one client after another on 127.0.0.1: the handshake with the client's certificate
// verified, one byte to say so, then the next. No session tickets: every handshake is full.
class Server {
public:
    Server(X509* certificate, EVP_PKEY* key, X509* client_ca) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(context_, TLS1_3_VERSION);
        SSL_CTX_set_num_tickets(context_, 0);
        SSL_CTX_use_certificate(context_, certificate);
        SSL_CTX_use_PrivateKey(context_, key);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), client_ca);
        // Without the second flag a client that sends no certificate would be let in, and its
        // handshake would be counted without any client signature.
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, so the system picks a free one; getsockname below finds out
        // which.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the context and the listening socket at once. The
        // socket already listens, so a client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }

    uint16_t port() const { return port_; }
    uint64_t refused() const { return refused_.load(); }

private:
    // Has no way out, so the thread is never joined and the Server must never be destroyed; main
    // ends the process with _Exit.
    void serve() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Clients are served one at a time, so one that stalls would hold up all the others
            // without a limit.
            tls_client::set_timeouts(fd, 10000);
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                SSL_write(ssl, "k", 1);
            } else {
                refused_.fetch_add(1);
            }
            // OpenSSL's error queue belongs to the thread; what a failed handshake leaves there
            // could be taken for an error of the next one.
            ERR_clear_error();
            SSL_free(ssl);
            // SSL_set_fd leaves the descriptor to the caller, so freeing the SSL object does not
            // close it.
            close(fd);
        }
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<uint64_t> refused_{0};
};

// Filled once by set_up before the benchmarks start, and left alive until the process ends.
struct Setup {
    tls_world::CryptoWorld* world = nullptr;
    Server* server = nullptr;
    SSL_CTX* device_client = nullptr;
    SSL_CTX* software_client = nullptr;
};

Setup g_setup;
double g_rates[2] = {0, 0}; // handshakes per second: device key, software key

// One full handshake: connect, the client's handshake, the server's byte.
bool handshake_once(SSL_CTX* context, uint16_t port) {
    const int fd = tls_client::connect_loopback(port);
    if (fd < 0) {
        return false;
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    char byte = 0;
    // In TLS 1.3 the client is done once it has sent its last message, before the server has
    // checked its certificate. Only the byte shows that the server accepted it, so reading it
    // belongs to the handshake and to the measured time.
    const bool ok = SSL_connect(ssl) == 1 && SSL_read(ssl, &byte, 1) == 1 && byte == 'k';
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    return ok;
}

// The library may call this several times with growing iteration counts until a run is long
// enough; each call overwrites `rate`, so the last one stands.
void run(benchmark::State& state, SSL_CTX* context, double* rate) {
    uint64_t failed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Failures are only counted here and reported after the loop, which therefore runs its
        // full number of iterations.
        failed += handshake_once(context, g_setup.server->port()) ? 0 : 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    *rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (failed != 0) {
        state.SkipWithError("a handshake failed");
    }
}

void BM_HandshakeDeviceKey(benchmark::State& state) {
    run(state, g_setup.device_client, &g_rates[0]);
}
// Wall time, because much of the work is done by other threads, which the CPU time of this one
// would miss.
BENCHMARK(BM_HandshakeDeviceKey)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HandshakeSoftwareKey(benchmark::State& state) {
    run(state, g_setup.software_client, &g_rates[1]);
}
BENCHMARK(BM_HandshakeSoftwareKey)->UseRealTime()->Unit(benchmark::kMillisecond);

// One signature of a CertificateVerify's content through the service, the link and the model.
void BM_SignThroughTheCoprocessor(benchmark::State& state) {
    // 130 bytes is the length of that content with a SHA-256 transcript: 64 spaces, 33 bytes of
    // context text, a zero byte and a 32-byte hash. Here every byte is a space.
    const std::vector<uint8_t> content(130, 0x20);
    for (auto _ : state) {
        TlsCryptoSignature signature;
        if (tls_crypto_sign(g_setup.world->tls, TlsCryptoKeyIdDevice, content.data(), content.size(), &signature)
            != TlsCryptoStatusOk) {
            state.SkipWithError("a signature failed");
            break;
        }
    }
}
BENCHMARK(BM_SignThroughTheCoprocessor)->UseRealTime()->Unit(benchmark::kMillisecond);

bool set_up(const std::string& folder) {
    // Comes first, since the device's certificate chain is asked from this world's service further
    // down.
    g_setup.world = new tls_world::CryptoWorld(folder);
    if (!mbedtls_patch_provider_load(nullptr)) {
        return false;
    }
    // The keys and certificates are static so that they outlive this function, as the handshakes
    // take place after it has returned.
    static tls_test::Key ca_key = tls_test::new_key();
    static tls_test::Cert ca = tls_test::make_certificate(ca_key.get(), "Test CA", Role::Ca, nullptr, ca_key.get());
    static tls_test::Key server_key = tls_test::new_key();
    static tls_test::Cert server = tls_test::make_certificate(server_key.get(), "localhost", Role::Server, ca.get(), ca_key.get());
    static tls_test::Cert lab_ca = tls_test::read_certificate(folder + "/lab_ca.crt");
    static tls_test::Cert intermediate = tls_test::read_certificate(folder + "/intermediate.crt");
    static tls_test::Key intermediate_key = tls_test::read_key(folder + "/intermediate.key");
    static tls_test::Key software_key = tls_test::new_key();
    // Issued under an intermediate, like the device's certificate, so that both clients present a
    // leaf and an intermediate and the comparison is between the keys.
    static tls_test::Cert software = tls_test::make_certificate(software_key.get(), "software-client", Role::Client,
                                                                intermediate.get(), intermediate_key.get());
    static tls_client::Chain chain;
    bool ok = false;
    // Asking the service for the chain is a call for runtime threads, which main's own thread is
    // not. `ok` is written through the reference and read just below.
    tls_world::in_firmware([&] { ok = tls_client::chain_from_service(g_setup.world->tls, &chain); });
    // If the chain could not be fetched the key stays null, the leaf is not touched, and the check
    // below gives up.
    static tls_test::Key device_key(
        ok ? mbedtls_patch_key_alloc(nullptr, chain.leaf.get(), tls_client::device_key_sign) : nullptr, EVP_PKEY_free);
    if (!device_key || !lab_ca || !software) {
        return false;
    }
    g_setup.server = new Server(server.get(), server_key.get(), lab_ca.get());
    g_setup.device_client =
        tls_client::client_context(ca.get(), "TLS_AES_128_GCM_SHA256", chain.leaf.get(), chain.intermediate.get(), device_key.get());
    // Same cipher suite as the device's client, so that it adds no difference between the two
    // rates.
    g_setup.software_client =
        tls_client::client_context(ca.get(), "TLS_AES_128_GCM_SHA256", software.get(), intermediate.get(), software_key.get());
    return g_setup.device_client != nullptr && g_setup.software_client != nullptr;
}

int32_t run_benchmarks(void*) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string folder = tls_world::scratch_folder("tls_handshake_benchmark");
    if (folder.empty() || !set_up(folder)) {
        std::fprintf(stderr, "tls_handshake_benchmark: the world did not come up\n");
        std::filesystem::remove_all(folder);
        std::_Exit(1);
    }
    // The device key's operation calls the service, which runtime threads only may do.
    VexoThread* thread = vexo_thread_alloc_ex("Benchmark", 16384, run_benchmarks, nullptr);
    vexo_thread_start(thread);
    // Both rates are written on that thread; they may be read only after the join.
    vexo_thread_join(thread);
    // A rate stays 0 when its benchmark did not run, for instance when a filter left it out; then
    // there is no ratio to print. Rates of 40 and 50 print 0.80.
    if (g_rates[0] > 0 && g_rates[1] > 0) {
        std::printf("device key / software key: %.2f of the software rate (target: at least 0.5)\n", g_rates[0] / g_rates[1]);
    }
    // _Exit does not flush the output, so the ratio could be lost without this.
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    // Leaves without running destructors: the server's thread is still in its loop and uses
    // objects that a normal exit would tear down. For the same reason the folder is removed by
    // hand above.
    std::_Exit(0);
}
