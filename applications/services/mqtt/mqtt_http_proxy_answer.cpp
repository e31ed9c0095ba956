// The local server's answer, read the way the proxy passes it on: the bytes kept as they came and
// a parser fed with a copy deciding where the answer ends.

#include "mqtt_http_proxy_private.h"

#include <network_asio.h>

#include <array>
#include <optional>

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct MqttHttpProxyAnswer::Parser {
    std::optional<http::response_parser<http::buffer_body>> parser;
    // The parser's body goes nowhere: only its framing counts.
    std::array<char, 4096> body_sink{};
};

MqttHttpProxyAnswer::MqttHttpProxyAnswer(bool head) : head_(head), parser_(std::make_unique<Parser>()) {
    restart();
}

MqttHttpProxyAnswer::~MqttHttpProxyAnswer() = default;

void MqttHttpProxyAnswer::restart() {
    parser_->parser.emplace();
    parser_->parser->body_limit(kMqttHttpProxyResponseMax);
    parser_->parser->skip(head_);
}

MqttHttpProxyAnswer::State MqttHttpProxyAnswer::add(std::string_view bytes) {
    if(bytes_.size() + bytes.size() > kMqttHttpProxyResponseMax) return State::TooLarge;
    bytes_.append(bytes);
    auto& parser = parser_->parser;
    while(parsed_ < bytes_.size() && !parser->is_done()) {
        auto& body = parser->get().body();
        body.data = parser_->body_sink.data();
        body.size = parser_->body_sink.size();
        boost::system::error_code ec;
        parsed_ += parser->put(asio::buffer(bytes_.data() + parsed_, bytes_.size() - parsed_), ec);
        if(ec == http::error::need_buffer) continue;
        if(ec == http::error::need_more) return State::More;
        // Announced by its length before it arrives.
        if(ec == http::error::body_limit) return State::TooLarge;
        if(ec) return State::Malformed;
        if(parser->is_done() && parser->get().result_int() / 100 == 1) {
            // An interim answer ("100 Continue") is not the answer.
            bytes_.erase(0, parsed_);
            parsed_ = 0;
            restart();
        }
    }
    return parser->is_done() ? State::Done : State::More;
}

MqttHttpProxyAnswer::State MqttHttpProxyAnswer::end() {
    // A server that takes no more connections closes without a byte: that is no answer, though a
    // parser given the end of nothing calls it a complete one.
    if(bytes_.empty()) return State::Empty;
    auto& parser = parser_->parser;
    boost::system::error_code ec;
    // The server's close ends an answer without a length.
    if(!parser->is_done()) parser->put_eof(ec);
    return !ec && parser->is_done() ? State::Done : State::Incomplete;
}
