// Requests per second of the running device's web server (board and firmware of this build) beside
// nginx on the same machine, in one run: one keep-alive client with 8 connections, GET
// /api/version beside nginx answering the same bytes, and a 16 KiB file of the web user interface
// beside nginx serving the same card file. Targets: at least half of nginx's rate for the version,
// a quarter for the file (each file crosses the storage thread several times).
//
// nginx runs with one worker, no access log, a configuration of its own and a free port; without
// nginx the benchmark says so and measures the device alone.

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

std::string g_folder;
pid_t g_board = -1;
pid_t g_nginx = -1;
uint16_t g_device_port = 0;
uint16_t g_nginx_port = 0;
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
            if(ec || response.result_int() != 200 || response.body().size() != self->body_size_) {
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

// The client: kConnections sessions on one io_context, in this thread.
class Client {
public:
    Client(uint16_t port, const std::string& target, size_t body_size) {
        for(size_t i = 0; i < kConnections; i++) {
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

void measure(benchmark::State& state, const char* name, uint16_t port, const std::string& target, size_t body_size) {
    if(port == 0) {
        state.SkipWithError("not running");
        return;
    }
    Client client(port, target, body_size);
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
        requests += kConnections * kRequestsPerConnection;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    g_rates[name] = static_cast<double>(requests) / seconds;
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
BENCHMARK(BM_VersionFirmware)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VersionNginx)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_File16KiBFirmware)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_File16KiBNginx)->UseRealTime()->MinTime(1.0);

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
    // A file of the web user interface on the card, which the firmware reads through storage.
    std::string content;
    for(size_t i = 0; content.size() < kFileSize; i++) content += "// line " + std::to_string(i) + " of the bench\n";
    content.resize(kFileSize);
    std::ofstream(g_folder + "/board/card/ext/apps_assets/web_server/www/" + kFileName, std::ios::binary) << content;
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
    std::ofstream config(prefix + "/nginx.conf");
    config << "worker_processes 1;\ndaemon off;\n" << (geteuid() == 0 ? "user root;\n" : "")
           << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
           << "events { worker_connections 256; }\nhttp {\n  access_log off;\n  keepalive_requests 1000000;\n";
    for(const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
    }
    config << "  server {\n    listen 127.0.0.1:" << g_nginx_port << ";\n"
           << "    location = /api/version { default_type application/json; alias " << prefix << "/version.json; }\n"
           << "    location /www/ { alias " << g_folder << "/board/card/ext/apps_assets/web_server/www/; }\n"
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

void report(const char* what, const char* firmware, const char* nginx, double target) {
    if(g_rates.count(firmware) == 0 || g_rates.count(nginx) == 0) return;
    const double ratio = g_rates[firmware] / g_rates[nginx];
    std::printf("%s: firmware %.0f requests/s, nginx %.0f requests/s: %.2fx (target >= %.2fx)%s\n", what,
                g_rates[firmware], g_rates[nginx], ratio, target, ratio >= target ? "" : " BELOW TARGET");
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
    stop(g_nginx, SIGQUIT);
    stop(g_board, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return device ? 0 : 1;
}
