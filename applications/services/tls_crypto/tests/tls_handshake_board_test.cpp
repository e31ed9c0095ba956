// TLS 1.3 handshakes whose client certificate's key is the co-processor's: a client in a
// firmware thread, its key's operation signing through "TlsCryptoSrv", the link and the board's
// co-processor model, against servers on the loopback address that require a client certificate
// (openssl s_server and a small Python server). One table of cases over both servers; one world
// per process (link_world.h).

#include "korvane_paths.h"
#include "tls_crypto_world.h"
#include "tls_test_client.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <mutex>
#include <thread>

// Runs real TLS 1.3 handshakes from a client in this process against server programs on loopback
// and compares what both sides report with a table. handshakes() builds the certificates, reads
// the device's chain from the service and walks kCases once per kind of server. For each row
// start_peer() supplies a running Process, the client signs through the service, and check_case()
// judges the outcome and the recorded signing calls. Servers are shared by rows with the same
// trust, and the recorder and the model's fault are shared by the whole run, so every row restarts
// the first and clears the second.
extern char** environ;

namespace {

using namespace tls_world;
using link_test::Verdict;
using tls_test::Role;

// A test peer running as a program of its own, its output collected; ended by its pid.
class Process {
public:
    // Starts the program with stdout and stderr joined in one pipe, which a thread of this object
    // drains. If the pipe or the spawn fails, pid_ stays or becomes -1, and wait_for() then gives
    // up without waiting for its timeout.
    explicit Process(const std::vector<std::string>& argv) {
        int pipe_fds[2];
        // Close-on-exec keeps both pipe ends out of the programs this process starts. The copies
        // that adddup2 makes on the child's stdout and stderr do not carry the flag, so the peer
        // can still write.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            // The pointers lead into the caller's strings, which outlive the spawn call;
            // posix_spawnp wants them non-const but does not write to them.
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end: while it is open the reader gets no end of file,
        // and the join in stop() would hang.
        close(pipe_fds[1]);
        // Reading all the time also keeps a talkative peer from blocking on a full pipe. The
        // thread owns the read end, and ends when the last writer has closed.
        reader_ = std::thread([this, fd = pipe_fds[0]] {
            char buffer[4096];
            ssize_t size = 0;
            while ((size = read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                output_.append(buffer, static_cast<size_t>(size));
            }
            close(fd);
        });
    }
    // The thread has to be joined before the members go: output_ and mutex_, which it uses, are
    // destroyed before reader_, and destroying a joinable std::thread ends the program.
    ~Process() { stop(); }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // Searches everything printed since the start, so text that came before the call counts too.
    // False means that the time ran out or the program ended without printing it.
    bool wait_for(const std::string& text, int timeout_ms = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output().find(text) == std::string::npos) {
            if (Clock::now() > deadline || exited()) {
                // Looks once more, as the text may have come in between the loop's search and this
                // test.
                return output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Ends and reaps the program first, because its exit closes the write ends and lets the reader
    // finish. A second call does nothing: pid_ is -1 and the thread is no longer joinable.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

private:
    // Reaps the program if it has ended. pid_ must then be forgotten, or stop() could signal a pid
    // that the system has given to another process.
    bool exited() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ <= 0;
    }

    pid_t pid_ = -1;
    std::thread reader_;
    // Guards output_ alone, which the reader thread appends to; pid_ is used just by the thread
    // that owns the object.
    std::mutex mutex_;
    std::string output_;
};

// Binds to port 0 so that the kernel picks a free port, then reads the choice back. The port is
// free again once the socket closes, so another process may take it first. Returns 0 on failure.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return ok ? ntohs(address.sin_port) : 0;
}

enum class Server { SServer, Python };
// What the server judges the client by. LabCa and LabCaLimitedSigalgs use the same CA file, the
// second with fewer signature algorithms; OtherCa uses the CA that signed the server's certificate
// but not the client's.
enum class Trust { LabCa, OtherCa, LabCaLimitedSigalgs };

// A server and the request that makes it answer. Port 0 means that it did not come up.
struct Peer {
    std::unique_ptr<Process> process;
    uint16_t port = 0;
    std::string request;
};

// openssl s_server in its web mode (it answers a GET with the session and the client's
// certificate) or the Python server, both TLS 1.3 only and requiring a verified client
// certificate. The chosen port of s_server is taken just before it starts: a lost race is
// retried.
Peer start_peer(Server server, Trust trust, const std::string& pki) {
    const std::string ca_file = trust == Trust::OtherCa ? pki + "/test_ca.crt" : pki + "/lab_ca.crt";
    Peer peer;
    if (server == Server::Python) {
        peer.process = std::make_unique<Process>(std::vector<std::string>{
            "python3", TLS_PEER_SERVER, pki + "/server.crt", pki + "/server.key", ca_file});
        const std::string marker = "listening on ";
        // The wait for a line end guards against a port of which only some digits have arrived:
        // "listening on 40123" cut after "40" would be read as port 40.
        if (peer.process->wait_for(marker) && peer.process->wait_for("\n")) {
            const std::string output = peer.process->output();
            // Skips the 13 characters of the marker; stoi stops at the first character that is not
            // a digit.
            peer.port = static_cast<uint16_t>(std::stoi(output.substr(output.find(marker) + marker.size())));
        }
        peer.request = "hello\n";
        return peer;
    }
    // Every attempt takes a new port, and assigning the new Process stops the one before. After
    // five failures the port stays 0, which the caller reports.
    for (int attempt = 0; attempt < 5 && peer.port == 0; ++attempt) {
        const uint16_t port = free_port();
        std::vector<std::string> argv = {"openssl", "s_server", "-tls1_3", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", pki + "/server.crt", "-key", pki + "/server.key", "-CAfile", ca_file,
                                         "-Verify", "1", "-verify_return_error", "-www"};
        if (trust == Trust::LabCaLimitedSigalgs) {
            // The server now accepts only these two algorithms for the client's signature. The
            // table expects the device key to suit neither, so its operation is not called.
            argv.insert(argv.end(), {"-client_sigalgs", "RSA-PSS+SHA256:ed25519"});
        }
        peer.process = std::make_unique<Process>(argv);
        // s_server prints ACCEPT once it listens. If the port was taken it exits, and wait_for()
        // returns early instead of using up its 20 s.
        if (peer.process->wait_for("ACCEPT")) {
            peer.port = port;
        }
    }
    peer.request = "GET / HTTP/1.0\r\n\r\n";
    return peer;
}

// The test CA (it signs the servers' certificates and stands for "another CA"), the servers'
// certificate, and a software client key whose certificate the lab's intermediate signed.
bool make_pki(const std::string& model_folder, const std::string& pki) {
    const tls_test::Key ca_key = tls_test::new_key();
    const tls_test::Cert ca = tls_test::make_certificate(ca_key.get(), "Test CA", Role::Ca, nullptr, ca_key.get());
    const tls_test::Key server_key = tls_test::new_key();
    const tls_test::Cert server =
        tls_test::make_certificate(server_key.get(), "localhost", Role::Server, ca.get(), ca_key.get());
    // The intermediate's certificate and key must already be in the model's folder. Signing the
    // software client with them gives it the same chain as the device, so that row differs in the
    // key alone.
    const tls_test::Cert intermediate = tls_test::read_certificate(model_folder + "/intermediate.crt");
    const tls_test::Key intermediate_key = tls_test::read_key(model_folder + "/intermediate.key");
    const tls_test::Key software_key = tls_test::new_key();
    const tls_test::Cert software = tls_test::make_certificate(software_key.get(), "software-client", Role::Client,
                                                               intermediate.get(), intermediate_key.get());
    // create_directories() is true only when it makes a new directory, so a folder left by an
    // earlier run fails this step. The chain stops at the first piece that cannot be written.
    return std::filesystem::create_directories(pki) && tls_test::write_pem(pki + "/test_ca.crt", ca.get())
           && tls_test::write_pem(pki + "/server.crt", server.get()) && tls_test::write_pem(pki + "/server.key", server_key.get())
           && tls_test::write_pem(pki + "/software.crt", software.get())
           && tls_test::write_pem(pki + "/software.key", software_key.get())
           && std::filesystem::copy_file(model_folder + "/lab_ca.crt", pki + "/lab_ca.crt");
}

enum class ClientKey { Device, Software };
enum class Model { Answers, Refuses, Silent };

// One row of expectations. A client can finish its handshake and still be rejected, since a TLS
// 1.3 server judges the certificate afterwards; so the row asks for the server's reply and not for
// `connected`.
struct HandshakeCase {
    const char* name;
    ClientKey key;
    const char* suite;
    Model model;
    Trust trust;
    bool accepted;    // the server reports the client's subject
    // The recorder sees the device key's operation alone, so a software key counts 0 although it
    // signs.
    size_t calls;     // of the key's operation
    size_t hash_size; // of the transcript hash in the content, when called and accepted
    int alert_sent;   // by the client, -1: none
    int alert_received;
};

// The suite's hash sets the transcript hash's length: 32 bytes for SHA-256, 48 for SHA-384. The
// digest asked of the key's operation is SHA-256 with both.
constexpr const char* kAes128 = "TLS_AES_128_GCM_SHA256";
constexpr const char* kAes256 = "TLS_AES_256_GCM_SHA384";
constexpr int kNoAlert = -1;
// Descriptions as TLS numbers them, compared with the low byte that on_info() keeps of a fatal
// alert.
constexpr int kInternalError = 80;
constexpr int kUnknownCa = 48;
constexpr int kCertificateRequired = 116;

// A failing signature shows as the client's own internal_error. A server that trusts another CA
// still costs one call, because the client has signed before the server judges its chain.
const HandshakeCase kCases[] = {
    {"the device key, AES-128", ClientKey::Device, kAes128, Model::Answers, Trust::LabCa, true, 1, 32, kNoAlert, kNoAlert},
    {"the device key, AES-256", ClientKey::Device, kAes256, Model::Answers, Trust::LabCa, true, 1, 48, kNoAlert, kNoAlert},
    {"a software key", ClientKey::Software, kAes128, Model::Answers, Trust::LabCa, true, 0, 0, kNoAlert, kNoAlert},
    {"the model refusing", ClientKey::Device, kAes128, Model::Refuses, Trust::LabCa, false, 1, 0, kInternalError, kNoAlert},
    {"the model silent", ClientKey::Device, kAes128, Model::Silent, Trust::LabCa, false, 1, 0, kInternalError, kNoAlert},
    {"a server trusting another CA", ClientKey::Device, kAes128, Model::Answers, Trust::OtherCa, false, 1, 0, kNoAlert,
     kUnknownCa},
    // The library's client sends no certificate when nothing the server offers suits its key,
    // and the server ends the handshake.
    {"a server without a usable algorithm", ClientKey::Device, kAes128, Model::Answers, Trust::LabCaLimitedSigalgs,
     false, 0, 0, kNoAlert, kCertificateRequired},
};

// The buffer starts zeroed, so a subject without a common name gives an empty string; a name over
// 127 characters is cut.
std::string common_name(X509* cert) {
    char name[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
}

// A size of 48 picks SHA-384, any other SHA-256. The buffer has room for the longest digest and is
// then cut to the real length.
Bytes transcript_hash(const Bytes& transcript, size_t size) {
    Bytes hash(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(transcript.data(), transcript.size(), hash.data(), &length, size == 48 ? EVP_sha384() : EVP_sha256(), nullptr);
    hash.resize(length);
    return hash;
}

// The content of RFC 8446 section 4.4.3 for a client: 64 spaces, the context string, a zero
// byte, then the transcript hash.
Bytes content_prefix() {
    static const char context[] = "TLS 1.3, client CertificateVerify";
    Bytes prefix(64, 0x20);
    // sizeof counts the string's terminating null, which serves as the zero byte: 64 spaces, 33
    // characters and 1 byte make 98.
    prefix.insert(prefix.end(), context, context + sizeof context);
    return prefix;
}

void check_case(Verdict& verdict, const HandshakeCase& c, Server server, const tls_client::Outcome& outcome,
                const std::string& subject, const std::vector<tls_client::SignCall>& calls, Peer& peer) {
    const std::string where = std::string(server == Server::SServer ? "s_server" : "python") + ", " + c.name + ": ";
    // The verdict gets the same label for every check, so the row, the failed check and the
    // server's output go to stderr.
    const auto check = [&](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "FAILED: %s%s (connected %d, alerts sent %d received %d, %ld ms, %zu calls, error %s)\n",
                         where.c_str(), what, outcome.connected, outcome.alert_sent, outcome.alert_received,
                         outcome.elapsed_ms, calls.size(), outcome.error.c_str());
            std::fprintf(stderr, "server said: %s\n", peer.process->output().c_str());
        }
        verdict.check(condition, "a handshake case");
    };
    // handshake() sends the request only after a session ticket, so a client that is turned away
    // has an empty reply and its subject cannot be found.
    check((outcome.reply.find(subject) != std::string::npos) == c.accepted,
          c.accepted ? "the server reports the client's subject" : "the server rejects the client");
    check(calls.size() == c.calls, "the operation's calls");
    check(outcome.alert_sent == c.alert_sent, "the client's alert");
    check(outcome.alert_received == c.alert_received, "the server's alert");
    // The limit lies below the 8 s that await_verdict() may wait, so a server that gives no
    // verdict fails here.
    check(outcome.elapsed_ms < 6000, "nothing hangs");
    if (c.calls == 1 && !calls.empty()) {
        const Bytes prefix = content_prefix();
        const Bytes& content = calls[0].content;
        check(calls[0].md == MbedtlsPatchMdSha256, "SHA-256 for the operation");
        if (c.hash_size != 0) {
            // The length is 98 + 32 = 130 bytes for AES-128 and 98 + 48 = 146 for AES-256.
            check(content.size() == prefix.size() + c.hash_size, "the content's length");
            // The transcript was copied at the moment of the call, so later messages, such as
            // CertificateVerify itself, are not in the hash computed here.
            check(std::equal(prefix.begin(), prefix.end(), content.begin()) && content.size() > prefix.size()
                      && Bytes(content.begin() + static_cast<long>(prefix.size()), content.end())
                             == transcript_hash(calls[0].transcript, c.hash_size),
                  "64 spaces, the context, a zero byte and the transcript hash");
        }
    }
}

[[noreturn]] void handshakes(const std::string& folder) {
    CryptoWorld w(folder);
    Verdict verdict;
    const std::string pki = folder + "/pki";
    verdict.check(mbedtls_patch_provider_load(nullptr), "the hook's provider");
    verdict.check(make_pki(folder, pki), "the test PKI");
    tls_client::Chain chain;
    // The service's calls block on its queue and an event flag, so they are made from a firmware
    // thread.
    in_firmware([&] { verdict.check(tls_client::chain_from_service(w.tls, &chain), "the chain from the service"); });
    // No private key is handed over: signing is left to device_key_sign(), which asks the service.
    const tls_test::Key device_key(mbedtls_patch_key_alloc(nullptr, chain.leaf.get(), tls_client::device_key_sign),
                                   EVP_PKEY_free);
    const tls_test::Cert software = tls_test::read_certificate(pki + "/software.crt");
    const tls_test::Key software_key = tls_test::read_key(pki + "/software.key");
    const tls_test::Cert test_ca = tls_test::read_certificate(pki + "/test_ca.crt");
    verdict.check(device_key && software && software_key && test_ca, "the client's keys");

    // One server of each kind and trust, started when a case first needs it.
    std::map<std::pair<Server, Trust>, Peer> peers;
    for (Server server : {Server::SServer, Server::Python}) {
        for (const HandshakeCase& c : kCases) {
            if (server == Server::Python && c.trust == Trust::LabCaLimitedSigalgs) {
                continue; // Python's TLS server cannot narrow the client's algorithms
            }
            // The lookup creates an empty Peer on first use, and its null process marks it as not
            // started. A server that failed to come up is not started again; its rows fail on port
            // 0 and skip the handshake.
            Peer& peer = peers[{server, c.trust}];
            if (peer.process == nullptr) {
                peer = start_peer(server, c.trust, pki);
            }
            verdict.check(peer.port != 0, "the server listens");
            const bool device = c.key == ClientKey::Device;
            // Both clients send the same intermediate, as it signed both leaves.
            SSL_CTX* context = tls_client::client_context(test_ca.get(), c.suite, device ? chain.leaf.get() : software.get(),
                                                          chain.intermediate.get(), device ? device_key.get() : software_key.get());
            verdict.check(context != nullptr, "the client's context");
            if (c.model == Model::Refuses) {
                verdict.check(w.set_fault(CoprocessorTlsFaultRefuse), "refuse");
            } else if (c.model == Model::Silent) {
                // The delay outlasts the service's wait for an answer, so the signature fails with
                // a timeout.
                verdict.check(w.set_fault(CoprocessorTlsFaultDelay, 2000), "silent");
            }
            // Without this the calls would add up over the rows, and the transcript would still
            // hold the last handshake's messages.
            tls_client::Recorder::get().start();
            tls_client::Outcome outcome;
            if (context != nullptr && peer.port != 0) {
                in_firmware([&] { outcome = tls_client::handshake(context, peer.port, peer.request); });
            }
            check_case(verdict, c, server, outcome, common_name(device ? chain.leaf.get() : software.get()),
                       tls_client::Recorder::get().calls(), peer);
            // Done after every row, also where no fault was set, so that no row starts with the
            // fault of the one before.
            verdict.check(w.set_fault(CoprocessorTlsFaultNone) && w.settle(), "the model answers again");
            SSL_CTX_free(context);
        }
    }
    // w.end() does not return, so the destructors of the peers would not run and the servers would
    // outlive the test.
    for (auto& [kind, peer] : peers) {
        peer.process->stop();
    }
    w.end(verdict);
}

// EXPECT_EXIT runs the handshakes in a child process. The folder is made out here so that the
// parent can remove it, which it also does after a failed expectation.
TEST(TlsHandshakeBoardDeathTest, ClientHandshakesSignedByTheCoprocessor) {
    const std::string folder = scratch_folder("tls_handshake_board");
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(handshakes(folder), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(folder);
}

} // namespace
