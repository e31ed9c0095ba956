#pragma once

// The state stream in one process, for its test and its benchmark: the state publisher on a
// thread of its own over a test GUI (the state publisher's tests/test_gui.h), and a web server
// thread whose only route is the stream at "/api/status/ws" on a free port of 127.0.0.1. The
// runtime must be running. Destroying the rig closes every connection first, then stops the
// publisher.

#include <state_publisher_private.h>
#include <test_gui.h>

#include <core/thread.h>

#include <atomic>
#include <cstdint>

namespace web_server_test {

// Creates the system's record registry once per process, for the rig and for whatever else the
// program starts before it.
void status_stream_records_init();

class StatusStreamRig {
public:
    // `subscribe`: the publisher's sources (none when NULL); `heartbeat_ms` its heartbeat.
    explicit StatusStreamRig(void (*subscribe)(StatePublisher*) = nullptr, uint32_t heartbeat_ms = kHeartbeatPeriodMs);
    ~StatusStreamRig();
    StatusStreamRig(const StatusStreamRig&) = delete;
    StatusStreamRig& operator=(const StatusStreamRig&) = delete;

    uint16_t port() const { return port_; }
    Gui* gui() { return &gui_; }
    StatePublisher* publisher() { return publisher_.load(); }

    // Whether the transport is paused now (taken under the publisher's lock).
    bool paused(StatePublisherTransportHandle handle);
    // The handles of the transports in use.
    std::vector<StatePublisherTransportHandle> transports();

private:
    static int32_t publisher_thread(void* context);
    static int32_t server_thread(void* context);

    Gui gui_;
    void (*subscribe_)(StatePublisher*);
    uint32_t heartbeat_ms_;
    std::atomic<StatePublisher*> publisher_{nullptr};
    std::atomic<bool> server_ready_{false};
    std::atomic<bool> stop_server_{false};
    uint16_t port_ = 0;
    VexoThread* publisher_thread_ = nullptr;
    VexoThread* server_thread_ = nullptr;
};

} // namespace web_server_test
