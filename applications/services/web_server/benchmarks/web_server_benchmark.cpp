// Requests per second of the running device's web server (board and firmware of this build) beside
// nginx on the same machine, in one run: one keep-alive client with 8 connections, GET
// /api/version beside nginx answering the same bytes, and a 16 KiB file of the web user interface
// beside nginx serving the same card file; and bytes per second of one keep-alive connection that
// reads a 64 MiB card file through GET /api/storage/read beside nginx serving that file; and GET
// /api/status with 1, 8 and 32 connections beside nginx serving a file of the same bytes. Targets:
// at least half of nginx's rate for the version and the status, a quarter for the small file (each
// file crosses the storage thread several times), 0.3 for the large one (every 64 KiB crosses the
// storage thread).
//
// nginx runs with one worker, no access log, a configuration of its own and a free port; without
// nginx the benchmark says so and measures the device alone.

#include "korvane_paths.h"

#include <network_asio.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char kNginx[] = "/usr/sbin/nginx";
constexpr const char kVersionBody[] = "{\"api_semver\":\"19.0.0\"}\n";
constexpr size_t kFileSize = 16 * 1024;
constexpr const char kFileName[] = "bench_16k.js";
constexpr size_t kConnections = 8;
constexpr size_t kRequestsPerConnection = 50;
constexpr uint64_t kLargeFileSize = 64 * 1024 * 1024;
constexpr const char kLargeFileName[] = "bench_64m.bin";
// The status answer's length moves with its figures (uptime, voltages, current): its answers are
// checked for their status and a body, not a length.
constexpr size_t kAnyBody = 0;

std::string g_folder;
pid_t g_board = -1;
pid_t g_nginx = -1;
uint16_t g_device_port = 0;
uint16_t g_nginx_port = 0;
std::string g_status_body;
// Requests per second of each benchmark's last run, by name.
std::map<std::string, double> g_rates;

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// One keep-alive connection that sends its requests one after the other and checks every answer.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::io_context& io, const std::string& target, size_t body_size)
        : socket_(io), body_size_(body_size) {
        request_.method(http::verb::get);
        request_.target(target);
        request_.version(11);
        request_.set(http::field::host, "127.0.0.1");
    }

    bool connect(uint16_t port) {
        boost::system::error_code ec;
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if(!ec) socket_.set_option(tcp::no_delay(true), ec);
        return !ec;
    }

    void run(size_t count, size_t* failures) {
        remaining_ = count;
        failures_ = failures;
        send();
    }

private:
    void send() {
        http::async_write(socket_, request_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
            if(ec) {
                (*self->failures_)++;
                return;
            }
            self->receive();
        });
    }

    void receive() {
        parser_.emplace();
        parser_->body_limit(1 << 20);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
            const auto& response = self->parser_->get();
            const size_t size = response.body().size();
            if(ec || response.result_int() != 200 || size == 0 ||
               (self->body_size_ != kAnyBody && size != self->body_size_)) {
                (*self->failures_)++;
                return;
            }
            if(--self->remaining_ > 0) self->send();
        });
    }

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    std::optional<http::response_parser<http::string_body>> parser_;
    size_t body_size_;
    size_t remaining_ = 0;
    size_t* failures_ = nullptr;
};

// The client: `connections` sessions on one io_context, in this thread.
class Client {
public:
    Client(uint16_t port, const std::string& target, size_t body_size, size_t connections = kConnections) {
        for(size_t i = 0; i < connections; i++) {
            auto session = std::make_shared<Session>(io_, target, body_size);
            if(!session->connect(port)) connected_ = false;
            sessions_.push_back(session);
        }
    }

    bool connected() const { return connected_; }

    // Every session sends `per_session` requests; false when any answer was missing or wrong.
    bool run(size_t per_session) {
        size_t failures = 0;
        for(auto& session : sessions_) session->run(per_session, &failures);
        // A server that stops answering ends the run rather than holding it up.
        io_.run_for(std::chrono::seconds(30));
        const bool finished = io_.stopped();
        io_.restart();
        return finished && failures == 0;
    }

private:
    asio::io_context io_{1};
    std::vector<std::shared_ptr<Session>> sessions_;
    bool connected_ = true;
};

void measure(benchmark::State& state, const std::string& name, uint16_t port, const std::string& target,
             size_t body_size, size_t connections = kConnections) {
    if(port == 0) {
        state.SkipWithError("not running");
        return;
    }
    Client client(port, target, body_size, connections);
    if(!client.connected()) {
        state.SkipWithError("no connection");
        return;
    }
    size_t requests = 0;
    const auto start = std::chrono::steady_clock::now();
    for(auto _ : state) {
        if(!client.run(kRequestsPerConnection)) {
            state.SkipWithError("a request failed");
            return;
        }
        requests += connections * kRequestsPerConnection;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    g_rates[name] = static_cast<double>(requests) / seconds;
}

// One keep-alive connection that reads large answers and counts their bytes without keeping them:
// the server, not the client, is what is measured.
class LargeBodyClient {
public:
    explicit LargeBodyClient(uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        connected_ = !ec;
    }

    bool connected() const { return connected_; }

    // GET `target`: true when it answers 200 with a body of `size` bytes.
    bool get(const std::string& target, uint64_t size) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(request), ec);
        std::string head;
        size_t end = std::string::npos;
        while(!ec && (end = head.find("\r\n\r\n")) == std::string::npos) {
            const size_t got = socket_.read_some(asio::buffer(buffer_), ec);
            head.append(buffer_.data(), got);
        }
        if(ec || head.rfind("HTTP/1.1 200", 0) != 0) return false;
        if(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n") == std::string::npos) return false;
        uint64_t received = head.size() - (end + 4);
        while(!ec && received < size) received += socket_.read_some(asio::buffer(buffer_), ec);
        return !ec && received == size;
    }

private:
    asio::io_context io_{1};
    tcp::socket socket_;
    std::vector<char> buffer_ = std::vector<char>(1024 * 1024);
    bool connected_ = false;
};

void measure_large(benchmark::State& state, const char* name, uint16_t port, const std::string& target) {
    if(port == 0) {
        state.SkipWithError("not running");
        return;
    }
    LargeBodyClient client(port);
    if(!client.connected()) {
        state.SkipWithError("no connection");
        return;
    }
    size_t files = 0;
    const auto start = std::chrono::steady_clock::now();
    for(auto _ : state) {
        if(!client.get(target, kLargeFileSize)) {
            state.SkipWithError("a request failed");
            return;
        }
        files++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<int64_t>(files * kLargeFileSize));
    g_rates[name] = static_cast<double>(files) / seconds;
}

void BM_VersionFirmware(benchmark::State& state) {
    measure(state, "version firmware", g_device_port, "/api/version", sizeof(kVersionBody) - 1);
}
void BM_VersionNginx(benchmark::State& state) {
    measure(state, "version nginx", g_nginx_port, "/api/version", sizeof(kVersionBody) - 1);
}
void BM_File16KiBFirmware(benchmark::State& state) {
    measure(state, "file firmware", g_device_port, std::string("/") + kFileName, kFileSize);
}
void BM_File16KiBNginx(benchmark::State& state) {
    measure(state, "file nginx", g_nginx_port, std::string("/www/") + kFileName, kFileSize);
}
void BM_StorageRead64MiBFirmware(benchmark::State& state) {
    measure_large(state, "large file firmware", g_device_port, std::string("/api/storage/read?path=/ext/") + kLargeFileName);
}
void BM_StorageRead64MiBNginx(benchmark::State& state) {
    measure_large(state, "large file nginx", g_nginx_port, std::string("/ext/") + kLargeFileName);
}
void BM_StatusFirmware(benchmark::State& state) {
    const auto connections = static_cast<size_t>(state.range(0));
    measure(state, "status firmware " + std::to_string(connections), g_device_port, "/api/status", kAnyBody,
            connections);
}
void BM_StatusNginx(benchmark::State& state) {
    const auto connections = static_cast<size_t>(state.range(0));
    measure(state, "status nginx " + std::to_string(connections), g_nginx_port, "/api/status",
            g_status_body.size(), connections);
}
BENCHMARK(BM_VersionFirmware)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VersionNginx)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_File16KiBFirmware)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_File16KiBNginx)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StorageRead64MiBFirmware)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StorageRead64MiBNginx)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StatusFirmware)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StatusNginx)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->MinTime(1.0);

bool answers_version(uint16_t port) {
    try {
        Client client(port, "/api/version", sizeof(kVersionBody) - 1);
        return client.connected() && client.run(1);
    } catch(const std::exception&) {
        return false;
    }
}

bool wait_for_version(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while(!answers_version(port)) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// The body of a GET that answers 200 (the status fails until every service it reports on is up),
// or nothing after 30 s.
std::optional<std::string> fetch(uint16_t port, const std::string& target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(std::chrono::steady_clock::now() < deadline) {
        try {
            asio::io_context io;
            tcp::socket socket(io);
            socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
            http::request<http::empty_body> request(http::verb::get, target, 11);
            request.set(http::field::host, "127.0.0.1");
            http::write(socket, request);
            beast::flat_buffer buffer;
            http::response<http::string_body> response;
            http::read(socket, buffer, response);
            if(response.result_int() == 200) return response.body();
        } catch(const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& log, const std::map<std::string, std::string>& env) {
    const pid_t pid = fork();
    if(pid == 0) {
        // A benchmark that is stopped from outside takes its servers with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for(const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if(freopen(log.c_str(), "w", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr) _exit(127);
        std::vector<char*> argv;
        for(const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool start_device() {
    g_device_port = free_port();
    const std::map<std::string, std::string> env = {{"KORVANE_HTTP_PORT", std::to_string(g_device_port)},
                                                    {"KORVANE_CLI_PORT", std::to_string(free_port())}};
    g_board = spawn({KORVANE_BOARD, "--dir", g_folder + "/board", "--firmware", KORVANE_FIRMWARE},
                    g_folder + "/board.log", env);
    if(!wait_for_version(g_device_port)) {
        std::fprintf(stderr, "the device's web server never answered (%s/board.log)\n", g_folder.c_str());
        g_device_port = 0;
        return false;
    }
    // What nginx answers beside the status: the same bytes.
    const std::optional<std::string> status = fetch(g_device_port, "/api/status");
    if(!status) {
        std::fprintf(stderr, "GET /api/status never answered 200 (%s/board.log)\n", g_folder.c_str());
        g_device_port = 0;
        return false;
    }
    g_status_body = *status;
    // A file of the web user interface on the card, which the firmware reads through storage.
    std::string content;
    for(size_t i = 0; content.size() < kFileSize; i++) content += "// line " + std::to_string(i) + " of the bench\n";
    content.resize(kFileSize);
    std::ofstream(g_folder + "/board/card/ext/apps_assets/web_server/www/" + kFileName, std::ios::binary) << content;
    // And a large one for the storage route, which nginx serves from the same folder.
    std::ofstream large(g_folder + "/board/card/ext/" + kLargeFileName, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for(uint64_t i = 0; i < kLargeFileSize / block.size(); i++) {
        for(size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j / 64);
        large << block;
    }
    return true;
}

void start_nginx() {
    if(access(kNginx, X_OK) != 0) {
        std::printf("nginx is not installed (%s): the device is measured alone\n", kNginx);
        return;
    }
    g_nginx_port = free_port();
    const std::string prefix = g_folder + "/nginx";
    std::filesystem::create_directories(prefix);
    std::ofstream(prefix + "/version.json", std::ios::binary) << kVersionBody;
    std::ofstream(prefix + "/status.json", std::ios::binary) << g_status_body;
    std::ofstream config(prefix + "/nginx.conf");
    config << "worker_processes 1;\ndaemon off;\n" << (geteuid() == 0 ? "user root;\n" : "")
           << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
           << "events { worker_connections 256; }\nhttp {\n  access_log off;\n  keepalive_requests 1000000;\n";
    for(const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
    }
    config << "  server {\n    listen 127.0.0.1:" << g_nginx_port << ";\n"
           << "    location = /api/version { default_type application/json; alias " << prefix << "/version.json; }\n"
           << "    location = /api/status { default_type application/json; alias " << prefix << "/status.json; }\n"
           << "    location /www/ { alias " << g_folder << "/board/card/ext/apps_assets/web_server/www/; }\n"
           << "    location /ext/ { alias " << g_folder << "/board/card/ext/; }\n"
           << "  }\n}\n";
    config.close();
    g_nginx = spawn({kNginx, "-e", prefix + "/error.log", "-p", prefix, "-c", prefix + "/nginx.conf"},
                    prefix + "/stdout.log", {});
    if(!wait_for_version(g_nginx_port)) {
        std::printf("nginx did not answer (%s/error.log): the device is measured alone\n", prefix.c_str());
        g_nginx_port = 0;
    }
}

void stop(pid_t pid, int signal) {
    if(pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

// `unit_bytes`: the rates as bytes per second of answers this large rather than requests per second.
void report(const char* what, const char* firmware, const char* nginx, double target, uint64_t unit_bytes = 0) {
    if(g_rates.count(firmware) == 0 || g_rates.count(nginx) == 0) return;
    const double ratio = g_rates[firmware] / g_rates[nginx];
    const double scale = unit_bytes > 0 ? static_cast<double>(unit_bytes) / 1e6 : 1.0;
    const char* unit = unit_bytes > 0 ? "MB/s" : "requests/s";
    std::printf("%s: firmware %.0f %s, nginx %.0f %s: %.2fx (target >= %.2fx)%s\n", what, g_rates[firmware] * scale,
                unit, g_rates[nginx] * scale, unit, ratio, target, ratio >= target ? "" : " BELOW TARGET");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/web_server_benchmark_XXXXXX";
    if(mkdtemp(pattern) == nullptr) return 1;
    g_folder = pattern;
    const bool device = start_device();
    if(device) start_nginx();
    if(device) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report("GET /api/version", "version firmware", "version nginx", 0.5);
    report("16 KiB web file", "file firmware", "file nginx", 0.25);
    report("GET /api/storage/read of 64 MiB", "large file firmware", "large file nginx", 0.3, kLargeFileSize);
    for(const char* connections : {"1", "8", "32"}) {
        const std::string what = std::string("GET /api/status, ") + connections + " connection(s)";
        report(what.c_str(), (std::string("status firmware ") + connections).c_str(),
               (std::string("status nginx ") + connections).c_str(), 0.5);
    }
    stop(g_nginx, SIGQUIT);
    stop(g_board, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return device ? 0 : 1;
}
