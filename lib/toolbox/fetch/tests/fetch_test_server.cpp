/*
 * Runs a Python script as a child process for the lifetime of the object. The constructor makes a
 * temporary folder, starts the child with pipes on its stdin and stdout, and keeps the line of
 * JSON it prints, in which port() and ca_pem() look up their answers. The destructor ends the
 * child before it deletes the folder.
 */
#include "fetch_test_server.h"
#include "korvane_paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while(::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The value after "name": in the server's one-line JSON.
std::string json_value(const std::string& json, const std::string& name) {
    // The quotes and colon belong to the search key, so "http" does not match "https": {"https":
    // 8443, "http": 8080} gives 8080. A value must hold no comma or closing brace, as either ends
    // it.
    const std::string key = "\"" + name + "\": ";
    const size_t at = json.find(key);
    if(at == std::string::npos) throw std::runtime_error("fetch server: no " + name + " in " + json);
    const size_t start = at + key.size();
    const size_t end = json.find_first_of(",}", start);
    std::string value = json.substr(start, end - start);
    if(!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

FetchTestServer::FetchTestServer() {
    char pattern[] = "/tmp/fetch_server_XXXXXX";
    if(::mkdtemp(pattern) == nullptr) throw std::runtime_error("fetch server: no folder");
    folder_ = pattern;
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the writing end of its own stdin, which would
    // hide end of file from it; the dup2 copies on 0 and 1 lose the flag.
    if(::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fetch server: no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = KORVANE_FETCH_SERVER;
    char* argv[] = {const_cast<char*>("python3"), script.data(), folder_.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if(spawned != 0) throw std::runtime_error("fetch server: python3 did not start");
    pid_ = pid;
    stdin_fd_ = in[1];
    // Blocks until the child prints its line. With the parent's out[1] closed, a child that exits
    // early gives an empty line instead of a hang.
    ports_ = read_line(out[0]);
    ::close(out[0]);
    if(ports_.empty()) throw std::runtime_error("fetch server: no ports");
}

FetchTestServer::~FetchTestServer() {
    // Must come before waitpid: end of file on stdin is what tells the child to finish.
    if(stdin_fd_ >= 0) ::close(stdin_fd_);
    if(pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

int FetchTestServer::port(const std::string& name) const {
    return std::stoi(json_value(ports_, name));
}

std::string FetchTestServer::url(const std::string& listener, const std::string& path) const {
    const char* scheme = listener == "http" ? "http" : "https";
    return std::string(scheme) + "://localhost:" + std::to_string(port(listener)) + path;
}

std::string FetchTestServer::ca_pem() const {
    std::ifstream in(json_value(ports_, "ca"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void FetchTestServer::put(const std::string& name, const std::string& content) const {
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // when put() returns.
    std::ofstream(file_path(name), std::ios::binary) << content;
}

std::string FetchTestServer::file_path(const std::string& name) const {
    return folder_ + "/files/" + name;
}
