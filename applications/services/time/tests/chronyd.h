#pragma once

// A real NTP server for the tests: chronyd from Debian's chrony, started with a configuration of
// its own on a free loopback port and with -x, so that it never touches the host's clock. It
// serves its own time (the host's) at stratum 8.

#include <string>

class Chronyd {
public:
    // Starts it and waits until it answers; ok() says whether it did.
    Chronyd();
    // Ends it (by its pid) and removes its folder.
    ~Chronyd();
    Chronyd(const Chronyd&) = delete;
    Chronyd& operator=(const Chronyd&) = delete;

    bool ok() const { return ready_; }
    // Why it is not ok, with its log.
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }
    // "udp://127.0.0.1:<port>".
    std::string url() const;

private:
    std::string folder_;
    int pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::string problem_;
};
