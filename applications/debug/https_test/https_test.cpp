// One HTTP/1.0 GET over Boost.Asio and its OpenSSL stream, the answer read with Beast's parser.
// The application's thread owns the io_context and runs it a second at a time until done.

#include "https_test.h"

#include "https_test_url.h"

#include "network_asio.h"

#include <network.h>
#include <toolbox/fetch/fetch_ca_bundle.h>

#include <core/log.h>
#include <core/record.h>

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

constexpr const char* kTag = "HttpsTest";
constexpr const char* kDefaultUrl = "https://example.com/";
// The longest stay in one run of the io_context before done is looked at again.
constexpr auto kPollLimit = std::chrono::milliseconds(1000);
// Covers everything from the name lookup to the end of the answer. The message in start() repeats
// the number as text, so change both together.
constexpr auto kTimeLimit = std::chrono::seconds(10);
// The whole answer goes into the log: a test page, not a download.
constexpr uint64_t kBodyLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;

// Members are initialised in this order and destroyed in reverse: io and tls come first because
// the resolver, the stream and the timer are built on them. Handlers capture a reference to the
// object, so it must stay at one address while they can run.
struct HttpTestApp {
    https_test::Url url;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};
    tcp::resolver resolver{io};
    ssl::stream<tcp::socket> stream{io, tls};
    asio::steady_timer deadline{io};
    std::string request;
    // Everything received, for the log; the parser reads from it.
    std::string received;
    // How many bytes of received the parser has consumed; the rest is offered to it again when
    // more arrives.
    size_t parsed = 0;
    std::array<char, kReadChunk> chunk{};
    http::response_parser<http::string_body> parser;
    // Ends the loop in https_test_app. Handlers that complete late check it and leave.
    bool done = false;
};

// Closing the socket makes pending operations complete with an error, and done, set beforehand,
// tells their handlers to ignore it. Errors are dropped because the socket may not be connected
// yet.
void finish(HttpTestApp& app) {
    app.done = true;
    app.deadline.cancel();
    error_code ignored;
    app.stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    app.stream.next_layer().close(ignored);
}

// Only the first reason is logged; what follows from closing the connection is not reported.
void fail(HttpTestApp& app, const std::string& reason) {
    if(app.done) return;
    VEXO_LOG_E(kTag, "Error occurred: %s", reason.c_str());
    finish(app);
}

// Declared early because on_read and read_answer start each other.
void read_answer(HttpTestApp& app);

// Feeds what arrived to the parser; true while more is needed.
bool parse_received(HttpTestApp& app) {
    // One put can stop at the end of the header, so the rest is passed in another round: with 120
    // bytes of header and 30 of body, the first call uses 120 and the second gets the remaining
    // 30.
    while(app.parsed < app.received.size() && !app.parser.is_done()) {
        error_code ec;
        const size_t used = app.parser.put(asio::buffer(app.received.data() + app.parsed, app.received.size() - app.parsed), ec);
        app.parsed += used;
        // Not a failure: the unused bytes stay in received until the next read adds to them.
        if(ec == http::error::need_more) break;
        if(ec) {
            fail(app, ec.message());
            return false;
        }
        // Without progress the same bytes would be offered for ever.
        if(used == 0) break;
    }
    if(!app.parser.is_done()) return true;
    // Header and body as received, up to where the parser stopped; bytes after the end of the
    // answer are not logged.
    VEXO_LOG_I(kTag, "Data received: %.*s", int(app.parsed), app.received.data());
    finish(app);
    return false;
}

void on_read(HttpTestApp& app, error_code ec, size_t size) {
    if(app.done) return;
    // The data is taken before the error is looked at, so bytes that come together with one are
    // not lost.
    app.received.append(app.chunk.data(), size);
    if(!parse_received(app)) return;
    // A plain connection reports its end as eof, a TLS one closed without the closing message as
    // stream_truncated.
    if(ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        // An HTTP/1.0 answer without a length ends with the connection.
        error_code eof;
        // An answer without a length becomes complete here, while one shorter than its declared
        // length gives an error.
        app.parser.put_eof(eof);
        if(eof) {
            fail(app, eof.message());
        } else {
            // The parser is done, so this skips the loop and only logs the answer and finishes.
            parse_received(app);
        }
        return;
    }
    if(ec) {
        fail(app, ec.message());
        return;
    }
    read_answer(app);
}

// One read is pending at a time, since on_read calls this again only after it has copied chunk
// away.
void read_answer(HttpTestApp& app) {
    auto handler = [&app](error_code ec, size_t size) { on_read(app, ec, size); };
    if(app.url.tls) {
        app.stream.async_read_some(asio::buffer(app.chunk), handler);
    } else {
        app.stream.next_layer().async_read_some(asio::buffer(app.chunk), handler);
    }
}

void send_request(HttpTestApp& app) {
    // Kept in the object because async_write needs the text unchanged until its handler runs. For
    // path "/a" the first line is "GET /a HTTP/1.0", and the empty line ends the header.
    app.request = "GET " + app.url.path + " HTTP/1.0\r\nHost: " + app.url.host + "\r\n\r\n";
    auto handler = [&app](error_code ec, size_t) {
        if(app.done) return;
        if(ec) {
            fail(app, ec.message());
            return;
        }
        read_answer(app);
    };
    if(app.url.tls) {
        asio::async_write(app.stream, asio::buffer(app.request), handler);
    } else {
        asio::async_write(app.stream.next_layer(), asio::buffer(app.request), handler);
    }
}

// Trusts the card's bundle and nothing else, and names the host both for the server (SNI) and
// for the check of its certificate. False, with the connection closed, when the bundle is missing.
bool start_tls(HttpTestApp& app) {
    size_t size = 0;
    char* bundle = fetch_ca_bundle_read(&size);
    if(bundle == nullptr) {
        VEXO_LOG_E(kTag, "Failed to read CA bundle from %s", FETCH_CA_BUNDLE_PATH);
        finish(app);
        return false;
    }
    error_code ec;
    // The certificates are parsed into the context, so the text can be freed before the result is
    // checked. The stream exists already but looks them up in the context when it verifies.
    app.tls.add_certificate_authority(asio::buffer(bundle, size), ec);
    std::free(bundle);
    if(ec) {
        fail(app, ec.message());
        return false;
    }
    // Set on the stream, not the context: an existing stream no longer takes over the context's
    // verify mode.
    app.stream.set_verify_mode(ssl::verify_peer);
    app.stream.set_verify_callback(ssl::host_name_verification(app.url.host));
    // Without the name, a server with several sites may present another site's certificate, which
    // the host check would then reject.
    if(SSL_set_tlsext_host_name(app.stream.native_handle(), app.url.host.c_str()) != 1) {
        fail(app, "cannot name the server");
        return false;
    }
    return true;
}

void on_connected(HttpTestApp& app) {
    if(!app.url.tls) {
        send_request(app);
        return;
    }
    // start_tls has already logged the reason and closed the connection.
    if(!start_tls(app)) return;
    app.stream.async_handshake(ssl::stream_base::client, [&app](error_code ec) {
        if(app.done) return;
        if(ec) {
            fail(app, ec.message());
            return;
        }
        VEXO_LOG_I(kTag, "TLS handshake successful");
        send_request(app);
    });
}

void start(HttpTestApp& app) {
    app.parser.body_limit(kBodyLimit);
    app.deadline.expires_after(kTimeLimit);
    app.deadline.async_wait([&app](error_code ec) {
        // Cancelling the timer in finish() also runs this handler, but with an error; only a real
        // expiry comes without one.
        if(!ec) fail(app, "no answer within 10 s");
    });
    app.resolver.async_resolve(app.url.host, std::to_string(app.url.port),
                               [&app](error_code ec, const tcp::resolver::results_type& endpoints) {
                                   if(app.done) return;
                                   if(ec) {
                                       fail(app, ec.message());
                                       return;
                                   }
                                   // Flat mode: the board's simulated networks would be reached
                                   // through the host's default route; such a server is refused.
                                   std::vector<tcp::endpoint> allowed;
                                   for(const auto& entry : endpoints) {
                                       const auto address = entry.endpoint().address();
                                       // to_uint gives host byte order, hence htonl before the
                                       // check. IPv6 addresses are not checked and stay in the
                                       // list.
                                       if(address.is_v4()
                                          && network_is_model_only_address(htonl(address.to_v4().to_uint()))) {
                                           continue;
                                       }
                                       allowed.push_back(entry.endpoint());
                                   }
                                   // With a mixed result the connection goes on with the addresses
                                   // left; the server is refused when none remains.
                                   if(allowed.empty()) {
                                       fail(app, "server " NETWORK_MODEL_ONLY_TEXT);
                                       return;
                                   }
                                   // Tries the addresses in turn until one connects, so connect_ec
                                   // means that none did.
                                   asio::async_connect(app.stream.next_layer(), allowed,
                                                       [&app](error_code connect_ec, const tcp::endpoint&) {
                                                           if(app.done) return;
                                                           if(connect_ec) {
                                                               fail(app, connect_ec.message());
                                                               return;
                                                           }
                                                           on_connected(app);
                                                       });
                               });
}

std::string test_url() {
    const char* url = std::getenv("KORVANE_HTTPS_TEST_URL");
    // An empty variable counts as unset.
    return url != nullptr && *url != '\0' ? url : kDefaultUrl;
}

} // namespace

int32_t https_test_app(void*) {
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    const std::string text = test_url();
    if(const std::optional<https_test::Url> url = https_test::parse_url(text)) {
        auto app = std::make_unique<HttpTestApp>();
        app->url = *url;
        start(*app);
        // Handlers run inside run_for on this thread, so done needs no lock. The io_context stops
        // when it runs out of work, and without restart later calls would return at once. Handlers
        // still queued when done is set are destroyed with app, before the network is closed.
        while(!app->done) {
            app->io.run_for(kPollLimit);
            if(app->io.stopped()) app->io.restart();
        }
    } else {
        VEXO_LOG_E(kTag, "Error occurred: %s is not an http or https address", text.c_str());
    }
    network_deinit_current_thread(nullptr);
    vexo_record_close("network");
    return 0;
}
