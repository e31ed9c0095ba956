#pragma once

// A small UDP server for the SNTP tests that answers each request it gets with a script of
// replies: good answers for a given time, and the malformed ones a client must not believe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SntpReply {
    // The bytes to send for `request` (48 bytes).
    std::function<std::vector<uint8_t>(const uint8_t* request)> make;
    // Sent from another port of the same address.
    bool from_other_port = false;
};

// What a server answers: the fields a client checks, each changeable.
struct SntpAnswer {
    int64_t unix_ms = 0;
    uint8_t leap = 0;
    uint8_t version = 4;
    uint8_t mode = 4;
    uint8_t stratum = 2;
    bool echo_originate = true;
    bool zero_transmit = false;
    size_t size = 48;
};

// A reply made of `answer` for whatever request comes.
SntpReply sntp_reply(const SntpAnswer& answer, bool from_other_port = false);

class SntpFixture {
public:
    SntpFixture();
    ~SntpFixture();
    SntpFixture(const SntpFixture&) = delete;
    SntpFixture& operator=(const SntpFixture&) = delete;

    // The replies to send, all of them in order, for each request from now on; none: silence.
    void script(std::vector<SntpReply> replies);
    // Holds the replies to requests until release().
    void hold();
    void release();
    int port() const { return port_; }
    std::string url() const;
    int requests() const { return requests_.load(); }
    bool waiting() const { return waiting_.load(); }

private:
    void serve();

    int fd_ = -1;
    int other_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<SntpReply> replies_;
    std::thread thread_;
};
