// The client thread's event loop: an io_context that reads and writes libmosquitto's socket (the
// local stream to the broker's wire) for it, runs its housekeeping and the reconnect timer, and
// takes jobs from other threads. libmosquitto is never left to a thread of its own.

#include "mqtt_private.h"

#include <network_asio.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <mosquitto.h>

#include <chrono>
#include <optional>

namespace asio = boost::asio;

struct MqttIo {
    asio::io_context context;
    asio::steady_timer reconnect{context};
    asio::steady_timer housekeeping{context};
    std::function<void()> tick;
    std::optional<asio::posix::stream_descriptor> socket;
    mosquitto* connection = nullptr;
    std::function<void(int)> failed;
    bool reading = false;
    bool writing = false;
    // Bumped whenever the watch ends, so that waits of an earlier socket do nothing.
    uint64_t generation = 0;
};

namespace {

void arm(MqttIo* io);

void on_ready(MqttIo* io, uint64_t generation, bool readable) {
    if(generation != io->generation || io->connection == nullptr) return;
    mosquitto* connection = io->connection;
    // Either call may end the connection through the library's callback, which ends the watch;
    // some failures only come back as the call's result.
    const int rc = readable ? mosquitto_loop_read(connection, 1) : mosquitto_loop_write(connection, 1);
    if(generation != io->generation) return;
    if(rc != MOSQ_ERR_SUCCESS) {
        const std::function<void(int)> failed = io->failed;
        mqtt_io_unwatch(io);
        failed(rc);
        return;
    }
    arm(io);
}

void arm(MqttIo* io) {
    if(!io->socket || io->connection == nullptr) return;
    const uint64_t generation = io->generation;
    if(!io->reading) {
        io->reading = true;
        io->socket->async_wait(asio::posix::descriptor_base::wait_read, [io, generation](const boost::system::error_code& error) {
            if(generation != io->generation) return;
            io->reading = false;
            if(!error) on_ready(io, generation, true);
        });
    }
    if(mosquitto_want_write(io->connection) && !io->writing) {
        io->writing = true;
        io->socket->async_wait(asio::posix::descriptor_base::wait_write, [io, generation](const boost::system::error_code& error) {
            if(generation != io->generation) return;
            io->writing = false;
            if(!error) on_ready(io, generation, false);
        });
    }
}

void schedule_housekeeping(MqttIo* io) {
    io->housekeeping.expires_after(std::chrono::milliseconds(1000));
    io->housekeeping.async_wait([io](const boost::system::error_code& error) {
        if(error) return;
        if(io->tick) io->tick();
        schedule_housekeeping(io);
    });
}

} // namespace

MqttIo* mqtt_io_alloc() {
    return new MqttIo{};
}

asio::io_context& mqtt_io_context(MqttIo* io) {
    return io->context;
}

void mqtt_io_post(MqttIo* io, std::function<void()> job) {
    asio::post(io->context, std::move(job));
}

void mqtt_io_run_for(MqttIo* io, uint32_t timeout_ms) {
    io->context.run_for(std::chrono::milliseconds(timeout_ms));
    if(io->context.stopped()) io->context.restart();
}

void mqtt_io_watch(MqttIo* io, mosquitto* connection, std::function<void(int)> failed) {
    const int fd = mosquitto_socket(connection);
    if(io->connection != connection || !io->socket || io->socket->native_handle() != fd) {
        mqtt_io_unwatch(io);
        if(fd < 0) return;
        io->connection = connection;
        io->failed = std::move(failed);
        io->socket.emplace(io->context, fd);
    }
    arm(io);
}

void mqtt_io_unwatch(MqttIo* io) {
    ++io->generation;
    io->reading = false;
    io->writing = false;
    io->connection = nullptr;
    if(io->socket) {
        // The library owns the descriptor and closes it itself.
        (void)io->socket->release();
        io->socket.reset();
    }
}

void mqtt_io_reconnect_timer_start(MqttIo* io, uint32_t delay_ms, std::function<void()> expired) {
    io->reconnect.expires_after(std::chrono::milliseconds(delay_ms));
    io->reconnect.async_wait([expired = std::move(expired)](const boost::system::error_code& error) {
        if(!error) expired();
    });
}

void mqtt_io_reconnect_timer_stop(MqttIo* io) {
    io->reconnect.cancel();
}

void mqtt_io_housekeeping_start(MqttIo* io, std::function<void()> tick) {
    io->tick = std::move(tick);
    schedule_housekeeping(io);
}
