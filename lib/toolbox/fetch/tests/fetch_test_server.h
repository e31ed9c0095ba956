#pragma once

// The download tests' server (fetch_server.py) as a child process: started in a folder of its
// own, stopped and removed with this object. Its files are the ones put() writes.

#include <string>

class FetchTestServer {
public:
    FetchTestServer();
    ~FetchTestServer();
    FetchTestServer(const FetchTestServer&) = delete;
    FetchTestServer& operator=(const FetchTestServer&) = delete;

    // "http", "https", "https_other_ca", "https_wrong_host" or "tls_stall".
    int port(const std::string& name) const;
    // "<scheme>://localhost:<port of `listener`><path>"; the scheme is http for "http", else https.
    std::string url(const std::string& listener, const std::string& path) const;
    // The test CA's certificate (PEM), which the server's "https" certificate chains to.
    std::string ca_pem() const;
    // The file the server serves as NAME under its routes.
    void put(const std::string& name, const std::string& content) const;
    std::string file_path(const std::string& name) const;

private:
    std::string folder_;
    std::string ports_;
    int stdin_fd_ = -1;
    int pid_ = -1;
};
