/*
 * Connects and upgrades with blocking calls on the caller's thread, then hands the stream to a
 * thread that runs the io_context. From then on reads, writes and the closing of the socket are
 * posted to that thread, so they never overlap. Results return to the caller through atomics.
 */
#include "ws_test_client.h"

#include <network_asio.h>

#include <atomic>
#include <thread>

namespace web_server_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsTestClient::Impl {
    asio::io_context io{1};
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    OnMessage on_message;
    std::thread thread;
    std::atomic<bool> connected{false};
    std::atomic<bool> ended{false};
    std::atomic<int> close_code{0};
    // Keeps run() from returning while no handler is pending, as in a client that does not read.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};

    void read() {
        ws.async_read(buffer, [this](const boost::system::error_code& ec, size_t) {
            if(ec) {
                // Stored before ended, so a caller that sees ended true reads the final code; it
                // stays 0 if no close frame came.
                close_code = int(ws.reason().code);
                ended = true;
                return;
            }
            const auto at = WsClock::now();
            const auto data = buffer.data();
            on_message(static_cast<const uint8_t*>(data.data()), data.size(), at);
            // The data pointer is valid only up to here; without this the next message would be
            // appended to this one.
            buffer.consume(buffer.size());
            read();
        });
    }
};

WsTestClient::WsTestClient(uint16_t port, const std::string& path, OnMessage on_message, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    tcp::socket& socket = impl_->ws.next_layer();
    socket.open(tcp::v4(), ec);
    if(receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if(!ec) impl_->ws.handshake("127.0.0.1", path, ec);
    impl_->connected = !ec;
    impl_->ws.binary(false);
    // Started even after a failed connect, because the destructor posts to it and joins it.
    impl_->thread = std::thread([this] { impl_->io.run(); });
    if(impl_->connected && on_message) start_reading(std::move(on_message));
}

WsTestClient::~WsTestClient() {
    // Closing the socket aborts a pending read, and dropping the work guard lets run() return;
    // otherwise join() would wait forever.
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->ws.next_layer().close(ignored);
        impl_->work.reset();
    });
    impl_->thread.join();
}

bool WsTestClient::connected() const {
    return impl_->connected;
}

void WsTestClient::send_text(const std::string& text) {
    auto message = std::make_shared<std::string>(text);
    asio::post(impl_->io, [this, message] {
        // One at a time: the tests send a few short texts, so a blocking write on the client's own
        // thread keeps it simple.
        boost::system::error_code ignored;
        impl_->ws.text(true);
        impl_->ws.write(asio::buffer(*message), ignored);
    });
}

void WsTestClient::start_reading(OnMessage on_message) {
    // Must run once per client, since a stream allows only one outstanding read.
    asio::post(impl_->io, [this, on_message = std::move(on_message)] {
        impl_->on_message = on_message;
        impl_->read();
    });
}

int WsTestClient::close_code() const {
    return impl_->close_code;
}

bool WsTestClient::ended() const {
    return impl_->ended;
}

} // namespace web_server_test
