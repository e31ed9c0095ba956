// One connection of the web server: the request road (head, header callbacks, body, request
// callbacks, answer), keep-alive and pipelining in order, take-over, the WebSocket upgrade and
// frames, the limits and deadlines, and the lingering close.

#include "web_server_core.h"

#include <mongoose_glue.h>

#include <core/check.h>
#include <core/log.h>
#include <toolbox/ascii_case.h>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace web_server;

namespace {

// Drives each connection as a state machine from its socket completions. Bytes gather in in_,
// process() steps the parser through them, and route callbacks run in the Handling state while
// their answers gather in out_, which flush() writes one buffer at a time. Once nothing is left to
// write, on_drained() chooses between the next request and the lingering close. A taken-over
// connection passes its bytes to on_data instead, and an upgrade moves the socket into ws_, which
// has its own read loop and send queue. Pending operations hold a shared pointer to the
// connection, and their handlers check for Closed before going on.
std::atomic<size_t> g_in_memory{0};

// How much one read asks of the socket, and how much of a streamed body goes out at a time.
constexpr size_t kReadPiece = 16 * 1024;
// What one read asks of a taken-over connection: an upload's piece, which a sink writing to the
// card passes on in one storage request (65535 bytes at most).
constexpr size_t kTakenOverPiece = 64 * 1024 - 1;
constexpr size_t kSourcePiece = 64 * 1024 - 1;
// An interim answer: it goes out through send_raw(), which leaves replied_ alone, so the final
// answer can still follow.
constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

bool elapsed(Clock::time_point since, Clock::time_point now, uint32_t ms) {
    // The limit itself counts as elapsed: with 5000 ms, a check at exactly 5000 ms is already
    // true.
    return now - since >= std::chrono::milliseconds(ms);
}

// The answer to a head or body the parser refused.
int status_for(const boost::system::error_code& ec, const char** message) {
    if(ec == http::error::header_limit) {
        *message = "Request Header Fields Too Large";
        return 431;
    }
    // A chunked body that grows past the limit ends here; an announced length over it is turned
    // away in on_head().
    if(ec == http::error::body_limit) {
        *message = "Payload Too Large";
        return 413;
    }
    *message = "Bad Request";
    return 400;
}

// No route of the device reads a body with these: one that comes along could only hold the
// connection while it trickles in.
bool takes_no_body(http::verb method) {
    switch(method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::delete_:
    case http::verb::options:
    case http::verb::trace:
    case http::verb::connect:
        return true;
    default:
        return false;
    }
}

std::string error_body(const char* message) {
    VexoString* text = vexo_string_alloc_set_str("{\"error\":");
    http_json_escape_cat(text, message);
    vexo_string_cat_str(text, "}\n");
    // Copied out first, because the text is freed before the body is returned.
    std::string body = vexo_string_get_cstr(text);
    vexo_string_free(text);
    return body;
}

HttpStr view_of(beast::string_view text) {
    // Nothing is copied: the view lasts as long as the parser's message behind it.
    return HttpStr{text.data(), text.size()};
}

// "Name: value\r\n" lines into the handshake's answer.
void add_header_lines(websocket::response_type& response, const std::string& lines) {
    size_t start = 0;
    while(start < lines.size()) {
        size_t end = lines.find("\r\n", start);
        if(end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        // The first colon splits the line, so a value may hold colons of its own. A line without
        // one is skipped.
        const size_t colon = line.find(':');
        if(colon != std::string::npos) {
            size_t value = colon + 1;
            while(value < line.size() && line[value] == ' ') value++;
            // set() replaces a field of the same name, so of two lines with one name the later
            // counts.
            response.set(line.substr(0, colon), line.substr(value));
        }
        start = end + 2;
    }
}

} // namespace

HttpConnection::HttpConnection(WebServerMgr* mgr_in, uint32_t id_in, tcp::socket socket, uint32_t peer_in)
    : mgr(mgr_in), id(id_in), peer(peer_in), socket_(std::move(socket)),
      in_(mgr_in->limits.head_limit * 2 + kReadPiece) {
    // All clocks start here, so the limits count from the creation of the connection. The read
    // buffer is bounded as well: a head limit of 8192 gives 2 * 8192 + 16384 = 32768 bytes.
    const Clock::time_point now = Clock::now();
    state_since = now;
    last_progress_ = now;
    write_progress_ = now;
    g_in_memory++;
}

HttpConnection::~HttpConnection() {
    g_in_memory--;
}

size_t web_server_connections_in_memory() {
    // Counts objects, not open connections: a closed one stays in the number until the last
    // pending handler lets go of it.
    return g_in_memory.load();
}

// The object must already be held by a shared pointer, since the reads and writes begun from here
// call shared_from_this().
void HttpConnection::start(bool refused_in) {
    refused = refused_in;
    if(refused) {
        MG_ERROR(("Too many connections: refused one"));
        fail(503, "Service Unavailable");
        return;
    }
    process();
}

void HttpConnection::set_state(ConnState next) {
    state = next;
    state_since = Clock::now();
}

bool HttpConnection::evictable() const {
    // In these states no request waits for a module's answer. A refused connection is left out
    // although it lingers too.
    return !refused && (state == ConnState::Idle || state == ConnState::ReadingHead || state == ConnState::Lingering);
}

// ---- Reading ----------------------------------------------------------------------------------

void HttpConnection::start_read() {
    // One read at a time, so callers may ask again without checking. After an upgrade the stream
    // owns the socket and ws_read() does the reading.
    if(reading_ || state == ConnState::Closed || ws_) return;
    // While an answer goes out nothing is read: the next request waits in the socket.
    if(state == ConnState::Handling || state == ConnState::Responding || state == ConnState::Upgrading) return;
    // What arrives now is unwanted; emptying the buffer first means that there is room to go on
    // discarding.
    if(state == ConnState::Lingering) in_.consume(in_.size());
    const size_t room = in_.max_size() - in_.size();
    if(room == 0) {
        // Only a head can fill the buffer (a body goes into the request as it comes), far over its
        // limit, which the parser reports first; pipelined requests wait in the socket meanwhile.
        if(state == ConnState::ReadingHead) fail(431, "Request Header Fields Too Large");
        return;
    }
    reading_ = true;
    // take_over() has raised the buffer's bound, so the larger piece fits.
    const size_t piece = state == ConnState::TakenOver ? kTakenOverPiece : kReadPiece;
    // prepare() throws when asked to go past max_size(), hence the smaller of room and piece.
    socket_.async_read_some(in_.prepare(std::min(room, piece)),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t size) {
                                self->on_read(ec, size);
                            });
}

void HttpConnection::on_read(const boost::system::error_code& ec, size_t size) {
    reading_ = false;
    if(state == ConnState::Closed) return;
    if(ec) {
        if(ec == asio::error::eof && state == ConnState::Responding) {
            // The peer has said all it will: it still gets the answer under way.
            keep_alive_ = false;
            return;
        }
        // Gone, or gone quiet for good: a module waiting to answer learns it now (on_close).
        close();
        return;
    }
    in_.commit(size);
    last_progress_ = Clock::now();
    switch(state) {
    case ConnState::Lingering:
        in_.consume(in_.size());
        start_read();
        return;
    case ConnState::TakenOver:
        deliver_data();
        return;
    case ConnState::Idle:
    case ConnState::ReadingHead:
    case ConnState::ReadingBody:
        process();
        return;
    case ConnState::AwaitingReply:
        // The next request, kept for when this one is answered; reading on notices a peer that
        // leaves meanwhile.
        start_read();
        return;
    // A read begun in AwaitingReply can end when the answer is already going out. Its bytes stay
    // in in_ until finish_response() calls process().
    default:
        return;
    }
}

void HttpConnection::new_parser() {
    parser_.emplace();
    // Without eager parsing, put() stops at the end of the head, so on_head() runs before any of
    // the body is parsed.
    parser_->eager(false);
    parser_->header_limit(static_cast<uint32_t>(mgr->limits.head_limit));
    // A body may go to a module that takes the connection over, whatever its length: the
    // in-memory limit is applied once the header callbacks have passed.
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
}

// Loops until the state has to wait, either for bytes, with a read then under way, or for
// something other than the parser, which the default case leaves alone. Handlers called from here
// move the state on, and the next turn acts on it.
void HttpConnection::process() {
    for(;;) {
        switch(state) {
        case ConnState::Idle:
            // Bytes of a pipelined request may already be here, and they are used before the
            // socket is asked for more.
            if(in_.size() == 0) {
                start_read();
                return;
            }
            set_state(ConnState::ReadingHead);
            // check_deadline() measures the head from this point, so bytes that trickle in do not
            // extend its time.
            head_started_ = Clock::now();
            new_parser();
            break;
        case ConnState::ReadingHead:
            if(!feed_parser()) return;
            if(parser_->is_header_done()) on_head();
            break;
        case ConnState::ReadingBody:
            // Asked before looking for bytes: a GET without a body is done as soon as its head is,
            // and would otherwise wait for input that does not come.
            if(parser_->is_done()) {
                on_request();
                return;
            }
            if(in_.size() == 0) {
                start_read();
                return;
            }
            if(!feed_parser()) return;
            break;
        default:
            return;
        }
    }
}

// True means that the parser moved on and process() may continue. False means that it should
// return, because a read was started or the request has failed.
bool HttpConnection::feed_parser() {
    boost::system::error_code ec;
    // Only what the parser used is removed. The rest, a partial line or the start of the next
    // request, stays for the next call.
    in_.consume(parser_->put(in_.data(), ec));
    if(ec == http::error::need_more) {
        start_read();
        return false;
    }
    if(ec) {
        const char* message = nullptr;
        const int status = status_for(ec, &message);
        fail(status, message);
        return false;
    }
    return true;
}

// Fills view_ with pointers into the parser's message, so it holds until the parser is reset or
// replaced. It is built without a body for the header callbacks and again with one for the request
// callbacks.
void HttpConnection::build_view(bool with_body) {
    auto& request = parser_->get();
    view_ = HttpMessage{};
    view_.method = view_of(request.method_string());
    const beast::string_view target = request.target();
    const size_t mark = target.find('?');
    // "/list?path=/a" gives the uri "/list" and the query "path=/a". Without a mark, substr()
    // takes the whole target and the query stays empty.
    view_.uri = view_of(target.substr(0, mark));
    if(mark != beast::string_view::npos) view_.query = view_of(target.substr(mark + 1));
    view_.proto = request.version() == 10 ? HttpStr{"HTTP/1.0", 8} : HttpStr{"HTTP/1.1", 8};
    view_headers_.clear();
    for(const auto& field : request) {
        view_headers_.push_back(HttpHeader{view_of(field.name_string()), view_of(field.value())});
    }
    // Taken after the last push_back(), which may move the array.
    view_.headers = view_headers_.data();
    view_.header_count = view_headers_.size();
    if(const auto length = parser_->content_length()) {
        view_.has_content_length = true;
        view_.content_length = *length;
    }
    if(with_body) view_.body = HttpStr{request.body().data(), request.body().size()};
}

void HttpConnection::on_head() {
    auto& request = parser_->get();
    keep_alive_ = request.keep_alive();
    head_request_ = request.method() == http::verb::head;
    build_view(false);
    const bool websocket_key = request.find(http::field::sec_websocket_key) != request.end();
    const HttpMethod method = http_method_parse(view_.method, websocket_key);
    VexoString* path = vexo_string_alloc();
    http_str_copy(view_.uri, path);

    // A callback may close the connection, and the manager then forgets it; this pointer keeps the
    // object until the method returns.
    auto self = shared_from_this();
    // Tells queue_reply() that the body is still unread. Such an answer has to end the connection,
    // or the body's bytes would be taken for the next request.
    at_head_ = true;
    // Handling holds back maybe_drained(), so an answer written inside the callbacks cannot finish
    // the request under them.
    set_state(ConnState::Handling);
    http_handle_headers(path, method, mgr->routes, this, &view_);
    vexo_string_free(path);
    at_head_ = false;
    if(state == ConnState::Closed) return;

    if(replied_ || close_after_send_) {
        // Dropped: the body is never read; what still arrives is discarded while the answer goes.
        close_after_send_ = true;
        set_state(ConnState::Lingering);
        start_read();
        // Needed when nothing is left to write, as after a close without an answer: no write
        // completion would start the lingering.
        maybe_drained();
        return;
    }
    const beast::string_view expect = request[http::field::expect];
    const bool expects_continue = toolbox::ascii_iequal(std::string_view(expect.data(), expect.size()), "100-continue");
    const WebServerLimits& limits = mgr->limits;
    // Read after the callbacks, so the time they took is not charged to the body.
    const Clock::time_point now = Clock::now();
    // A header callback asks for the raw body by setting on_data.
    if(ctx.on_data != nullptr) {
        if(expects_continue && !parser_->is_done()) send_raw(kContinue, sizeof(kContinue) - 1);
        // Size-aware: a long upload at a fair pace finishes, a trickle of any length does not.
        if(view_.has_content_length) {
            // At least 1, since it divides below.
            const uint64_t rate = std::max<uint32_t>(limits.upload_min_bytes_per_s, 1);
            // Dividing first avoids forming content_length * 1000. With a timeout of 10000 ms, a
            // rate of 20000 bytes per second and 1050000 bytes, this is 10000 + 52 * 1000 + 10000
            // * 1000 / 20000 = 62500 ms.
            const uint64_t allowed_ms = limits.body_timeout_ms + view_.content_length / rate * 1000 +
                                        view_.content_length % rate * 1000 / rate;
            body_deadline_ = now + std::chrono::milliseconds(allowed_ms);
            // deliver_data() counts this down and lifts the deadline at zero. A body without an
            // announced length gets no such deadline, just the limit on silence.
            body_owed_ = view_.content_length;
        }
        take_over();
        return;
    }
    // A chunked body counts even though its length is unknown at this point.
    const bool has_body = (view_.has_content_length && view_.content_length > 0) || parser_->chunked();
    if(has_body && takes_no_body(request.method())) {
        fail(413, "Payload Too Large");
        return;
    }
    // Checked before the interim answer below, so a peer that waits for it is not asked for a body
    // that will be refused.
    if(view_.has_content_length && view_.content_length > limits.body_limit) {
        fail(413, "Payload Too Large");
        return;
    }
    // From here on the parser holds a chunked body to the same limit.
    parser_->body_limit(limits.body_limit);
    if(expects_continue && !parser_->is_done()) send_raw(kContinue, sizeof(kContinue) - 1);
    set_state(ConnState::ReadingBody);
    // One bound for the whole body, not one per byte: a peer that sends a byte now and then does
    // not keep the connection for as long as it likes.
    body_deadline_ = now + std::chrono::milliseconds(limits.body_timeout_ms);
    last_progress_ = now;
}

void HttpConnection::on_request() {
    auto self = shared_from_this();
    auto& request = parser_->get();
    // Built again because the body has arrived since the header callbacks.
    build_view(true);
    const bool websocket_key = request.find(http::field::sec_websocket_key) != request.end();
    const HttpMethod method = http_method_parse(view_.method, websocket_key);
    VexoString* path = vexo_string_alloc();
    http_str_copy(view_.uri, path);

    set_state(ConnState::Handling);
    const bool handled = http_handle_request(path, method, mgr->routes, this, &view_);
    vexo_string_free(path);
    if(state == ConnState::Closed) return;
    // No route took the request, and nothing else will answer it.
    if(!handled && !replied_ && !upgrade_pending_ && ctx.on_data == nullptr) {
        http_reply_error(this, 400, "Bad Request");
    }
    // Left until the callbacks are done, since upgrade() moves the socket away from under them.
    if(upgrade_pending_) {
        upgrade();
        return;
    }
    if(ctx.on_data != nullptr && !replied_) {
        take_over();
        return;
    }
    // Without an answer yet, the request waits for a later reply(), which moves the state on to
    // Responding itself.
    set_state(replied_ ? ConnState::Responding : ConnState::AwaitingReply);
    if(state == ConnState::AwaitingReply) start_read();
    // Makes up for the calls that Handling held back, for instance a close asked for inside a
    // callback with nothing to send.
    maybe_drained();
}

void HttpConnection::take_over() {
    // One buffer for the whole body: a piece is read into it only once the one before has been
    // handed over and consumed.
    in_.max_size(std::max(in_.max_size(), kTakenOverPiece));
    set_state(ConnState::TakenOver);
    last_progress_ = Clock::now();
    // Ends the life of what view_ points to. Bytes now reach on_data as they came, chunk framing
    // included, starting with those that followed the head into the buffer.
    parser_.reset();
    deliver_data();
}

void HttpConnection::deliver_data() {
    auto self = shared_from_this();
    while(in_.size() > 0 && state == ConnState::TakenOver) {
        const auto data = in_.data();
        const size_t size = data.size();
        // Bytes beyond the announced length do not take the count below zero.
        body_owed_ -= std::min<uint64_t>(body_owed_, size);
        if(body_owed_ == 0) body_deadline_.reset();
        if(ctx.on_data != nullptr) ctx.on_data(this, static_cast<const uint8_t*>(data.data()), size);
        // The bytes are valid during the callback and gone after it. They are dropped if no
        // callback is set.
        in_.consume(size);
    }
    // Reading on waits for the callback, so a slow module slows the sender through the socket.
    if(state == ConnState::TakenOver) start_read();
}

// Ends the connection with an error answer, unless one has been given already. It goes to
// queue_reply() directly, because reply() refuses the states this is called in, such as
// ReadingHead.
void HttpConnection::fail(int status, const char* message) {
    // Set before the answer is queued, so that its head announces the close.
    close_after_send_ = true;
    if(!replied_) {
        const std::string body = error_body(message);
        queue_reply(status, HTTP_JSON_HEADERS, body.data(), body.size(), nullptr, 0);
    }
    set_state(ConnState::Lingering);
    start_read();
    maybe_drained();
}

// ---- Answering --------------------------------------------------------------------------------

void HttpConnection::reply(int status, const char* headers, const void* body, size_t len, const HttpBodySource* source,
                           uint64_t source_length) {
    // An answer belongs to the request being handled: one that comes with none (a second wake-up,
    // say) would reach the peer as the answer to its next request.
    const bool answering = state == ConnState::Handling || state == ConnState::AwaitingReply ||
                           state == ConnState::TakenOver;
    if(!answering) {
        MG_ERROR(("Connection %lu: an answer without a request dropped", static_cast<unsigned long>(id)));
        // A refused source is still ended, so that its owner can let go of the context.
        if(source != nullptr) source->done(source->context);
        return;
    }
    queue_reply(status, headers, body, len, source, source_length);
}

void HttpConnection::queue_reply(int status, const char* headers, const void* body, size_t len,
                                 const HttpBodySource* source, uint64_t source_length) {
    if(state == ConnState::Closed || ws_ || replied_) {
        if(source != nullptr) source->done(source->context);
        return;
    }
    // One answer per request: a second one is dropped by the test above until finish_response()
    // clears this.
    replied_ = true;
    // A taken-over connection never reads a request again: it ends with its answer.
    if(at_head_ || state == ConnState::TakenOver) close_after_send_ = true;
    const bool closing = close_after_send_ || !keep_alive_;
    // A HEAD request is told this length too, although no body follows.
    const uint64_t length = source != nullptr ? source_length : len;

    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    const beast::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    head.append(reason.data(), reason.size());
    head += "\r\n";
    // The caller's lines must each end in "\r\n". Length and connection lines are added here.
    if(headers != nullptr) head += headers;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if(closing) {
        head += "Connection: close\r\n";
    } else if(parser_ && parser_->get().version() == 10) {
        // HTTP/1.0 closes by default, so keeping the connection has to be said; for HTTP/1.1 it is
        // the default.
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    // Appended, since an interim answer may still be queued ahead.
    out_ += head;
    if(!head_request_) {
        if(source != nullptr) {
            source_ = *source;
            source_left_ = source_length;
            // flush() takes a read of zero bytes for a body that broke off, so an empty one has to
            // end before it gets there.
            if(source_left_ == 0) end_source();
        } else if(len > 0) {
            out_.append(static_cast<const char*>(body), len);
        }
    } else if(source != nullptr) {
        source->done(source->context);
    }
    // In Handling the state is left to on_request() or on_head(), and a taken-over connection
    // keeps its own until it has drained.
    if(state == ConnState::AwaitingReply) set_state(ConnState::Responding);
    flush();
}

void HttpConnection::send_raw(const void* data, size_t len) {
    if(state == ConnState::Closed || ws_ || len == 0) return;
    // Copied, so the caller's bytes may go once this returns. They count as no answer: replied_
    // stays as it was.
    out_.append(static_cast<const char*>(data), len);
    flush();
}

void HttpConnection::mark_close_after_send() {
    close_after_send_ = true;
    if(ws_) {
        // For a WebSocket the end is a Close frame behind the frames already queued.
        ws_flush();
        return;
    }
    maybe_drained();
}

void HttpConnection::end_source() {
    if(!source_) return;
    // Moved out of the member before done() runs, so a call that comes back in here finds no
    // source and does not end it twice.
    const HttpBodySource source = *source_;
    source_.reset();
    source_left_ = 0;
    source.done(source.context);
}

void HttpConnection::flush() {
    // One write at a time. What is queued meanwhile goes out when on_written() calls this again.
    if(writing_ || state == ConnState::Closed || ws_) return;
    // The next piece of a body joins what is queued (the head, for the first), so that a small
    // file goes out in one write.
    if(source_ && out_.size() < kSourcePiece) {
        // A body of 100000 bytes goes out as the head with 65535 bytes, then 34465.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(source_left_, kSourcePiece));
        const size_t at = out_.size();
        out_.resize(at + piece);
        const size_t got = source_->read(source_->context, reinterpret_cast<uint8_t*>(out_.data() + at), piece);
        // A read may bring less than asked; the unused tail is cut off and the next call asks for
        // the remainder.
        out_.resize(at + got);
        if(got == 0) {
            // The body ends short of the length announced: the peer can only tell by the close.
            MG_ERROR(("Body ended %llu bytes early", static_cast<unsigned long long>(source_left_)));
            end_source();
            close();
            return;
        }
        source_left_ -= got;
        // The source ends as soon as its last bytes are in memory, before they are written.
        if(source_left_ == 0) end_source();
    }
    if(out_.empty()) {
        maybe_drained();
        return;
    }
    writing_ = true;
    write_progress_ = Clock::now();
    // The buffer being written must stay unchanged until the write completes, while out_ can go on
    // growing.
    writing_buffer_.swap(out_);
    out_.clear();
    asio::async_write(socket_, asio::buffer(writing_buffer_),
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                          self->on_written(ec);
                      });
}

void HttpConnection::on_written(const boost::system::error_code& ec) {
    writing_ = false;
    if(state == ConnState::Closed) return;
    if(ec) {
        close();
        return;
    }
    writing_buffer_.clear();
    // This moves once per finished write, so the write timeout covers a whole buffer and not
    // single bytes of it.
    write_progress_ = Clock::now();
    flush();
}

bool HttpConnection::drained() const {
    return !writing_ && out_.empty() && !source_;
}

void HttpConnection::maybe_drained() {
    // Inside the callbacks the road decides once they return.
    if(drained() && state != ConnState::Handling) on_drained();
}

void HttpConnection::on_drained() {
    if(state == ConnState::Closed || ws_) return;
    // Also reached when an answer ends a taken-over connection.
    if(state == ConnState::Lingering || close_after_send_) {
        begin_linger();
        return;
    }
    // In other states an empty queue means nothing: after an interim answer, say, the body is
    // still being read.
    if(state == ConnState::Responding) finish_response();
}

void HttpConnection::finish_response() {
    if(!keep_alive_) {
        begin_linger();
        return;
    }
    body_deadline_.reset();
    // The views handed to the callbacks end here, before the next request gets its own parser.
    parser_.reset();
    replied_ = false;
    head_request_ = false;
    set_state(ConnState::Idle);
    // Starts with what in_ already holds, which is how pipelined requests are answered in order.
    process();
}

void HttpConnection::begin_linger() {
    // fail() has set this state already, while its answer was still going out; the clock below
    // starts once that is done.
    if(state != ConnState::Lingering) set_state(ConnState::Lingering);
    if(linger_started_) return;
    linger_started_ = true;
    linger_since_ = Clock::now();
    boost::system::error_code ignored;
    // Ends the sending side but goes on reading. Closing a socket with unread input can reset the
    // connection and cost the peer the answer.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    start_read();
}

void HttpConnection::close_gracefully() {
    mark_close_after_send();
}

void HttpConnection::close() {
    // May be called again, also from the callbacks it runs itself.
    if(state == ConnState::Closed) return;
    auto self = shared_from_this();
    // Set before anything else, so that whatever done() or on_close tries to send is refused.
    set_state(ConnState::Closed);
    end_source();
    boost::system::error_code ignored;
    if(ws_) {
        ws_->next_layer().close(ignored);
        // The stream keeps an operation it has suspended (a close waiting for the read to end,
        // say) inside itself with its handler, which holds this connection: the pair would keep
        // each other for good. The stream goes once this call is over; operations still under
        // way then end as aborted.
        asio::post(mgr->io, [self] { self->ws_.reset(); });
    } else {
        socket_.close(ignored);
    }
    if(ctx.on_close != nullptr) ctx.on_close(this);
    // Cleared after on_close, which still needs it; from here no callback of the module is
    // reached.
    ctx = ConnectionContext{};
    // Last, because the manager may give up its hold on the connection; self keeps the object
    // until the end.
    mgr->forget(id);
}

void HttpConnection::check_deadline(Clock::time_point now) {
    const WebServerLimits& limits = mgr->limits;
    switch(state) {
    case ConnState::Idle:
        // Closed without an answer, as no request has begun.
        if(elapsed(state_since, now, limits.idle_timeout_ms)) close();
        return;
    case ConnState::ReadingHead:
        if(elapsed(head_started_, now, limits.head_timeout_ms)) fail(408, "Request Timeout");
        return;
    case ConnState::ReadingBody:
        if(body_deadline_ && now >= *body_deadline_) fail(408, "Request Timeout");
        return;
    case ConnState::TakenOver:
        if(body_deadline_ && now >= *body_deadline_) {
            MG_DEBUG(("Connection %lu: body not complete in time, %llu bytes owed", static_cast<unsigned long>(id),
                      static_cast<unsigned long long>(body_owed_)));
            close();
            return;
        }
        // Each read restarts this limit, whereas the body deadline above stays fixed.
        if(elapsed(last_progress_, now, limits.taken_over_timeout_ms)) {
            MG_DEBUG(("Connection %lu: nothing for %lu ms", static_cast<unsigned long>(id),
                      static_cast<unsigned long>(limits.taken_over_timeout_ms)));
            close();
            return;
        }
        break;
    case ConnState::Lingering:
        // Before lingering has started the answer is still going out, and the write limit at the
        // end applies.
        if(linger_started_ && elapsed(linger_since_, now, limits.linger_ms)) {
            close();
            return;
        }
        break;
    case ConnState::WebSocket:
        if(ws_closing_ && elapsed(linger_since_, now, limits.linger_ms)) {
            close();
            return;
        }
        break;
    default:
        // AwaitingReply ends up here: a module has no time limit for its answer.
        break;
    }
    // An answer that the peer does not take.
    if((writing_ || ws_writing_) && elapsed(write_progress_, now, limits.write_timeout_ms)) close();
}

void HttpConnection::wakeup(const std::vector<uint8_t>& payload) {
    if(state == ConnState::Closed || ctx.on_wakeup == nullptr) return;
    auto self = shared_from_this();
    ctx.on_wakeup(this, payload.data(), payload.size());
}

// ---- WebSocket --------------------------------------------------------------------------------

bool HttpConnection::request_upgrade(const HttpMessage* msg, const char* extra_headers) {
    // Allowed only inside the request callbacks and for the message they were given; the header
    // callbacks come too early.
    if(state != ConnState::Handling || at_head_ || msg != &view_ || !parser_ || replied_) return false;
    auto& request = parser_->get();
    if(request.method() != http::verb::get || !websocket::is_upgrade(request)) return false;
    // Just a note for on_request(), which starts the handshake when the callbacks have returned.
    // The header lines are copied to last until then.
    upgrade_pending_ = true;
    upgrade_headers_ = extra_headers != nullptr ? extra_headers : "";
    return true;
}

void HttpConnection::upgrade() {
    upgrade_pending_ = false;
    set_state(ConnState::Upgrading);
    // From here socket_ is empty, and methods look at ws_ to tell which of the two to use.
    ws_.emplace(std::move(socket_));
    ws_->read_message_max(mgr->limits.body_limit);
    ws_->set_option(websocket::stream_base::decorator(
        [headers = upgrade_headers_](websocket::response_type& response) { add_header_lines(response, headers); }));
    // Holds a plain pointer on purpose: the stream is a member, and a shared pointer stored in it
    // would keep the connection alive for good.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        const HttpWsOpcode opcode = kind == websocket::frame_type::ping   ? HttpWsOpcodePing
                                    : kind == websocket::frame_type::pong ? HttpWsOpcodePong
                                                                          : HttpWsOpcodeClose;
        ws_deliver(opcode, payload.data(), payload.size());
    });
    write_progress_ = Clock::now();
    // Counts the handshake as a write, so that the write timeout covers it and no frame starts
    // before it ends.
    ws_writing_ = true;
    ws_->async_accept(parser_->get(), [self = shared_from_this()](const boost::system::error_code& ec) {
        self->ws_writing_ = false;
        if(self->state == ConnState::Closed) return;
        if(ec) {
            self->close();
            return;
        }
        // Set before on_open, so that frames sent from there go out.
        self->set_state(ConnState::WebSocket);
        // The parser is kept through the handshake so that on_open can see the request's head.
        self->build_view(false);
        if(self->ctx.ws.on_open != nullptr) self->ctx.ws.on_open(self.get(), &self->view_);
        if(self->state == ConnState::Closed) return;
        self->parser_.reset();
        self->ws_read();
        // Takes up a close that was asked for before the handshake ended.
        self->ws_flush();
    });
}

void HttpConnection::ws_read() {
    ws_->async_read(ws_in_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
        if(self->state == ConnState::Closed) return;
        if(ec) {
            self->close();
            return;
        }
        const auto data = self->ws_in_.data();
        // The callback gets a whole message, valid until it returns.
        self->ws_deliver(self->ws_->got_text() ? HttpWsOpcodeText : HttpWsOpcodeBinary, data.data(), data.size());
        self->ws_in_.consume(self->ws_in_.size());
        if(self->state == ConnState::WebSocket) self->ws_read();
    });
}

void HttpConnection::ws_deliver(HttpWsOpcode opcode, const void* data, size_t len) {
    // Control frames come through here as well, during a read, and are dropped in other states.
    if(state != ConnState::WebSocket || ctx.ws.on_message == nullptr) return;
    auto self = shared_from_this();
    const HttpWsMessage message{opcode, static_cast<const uint8_t*>(data), len};
    ctx.ws.on_message(this, &message);
}

void HttpConnection::ws_send(HttpWsOpcode opcode, const void* data, size_t len) {
    if(!ws_ || state == ConnState::Closed || ws_closing_) return;
    // Copied into the queue, so the caller's data may go at once. Null data gives an empty frame.
    ws_out_.push_back(WsFrame{opcode, std::string(static_cast<const char*>(data), data == nullptr ? 0 : len)});
    ws_flush();
}

void HttpConnection::ws_flush() {
    if(ws_writing_ || state != ConnState::WebSocket) return;
    if(ws_out_.empty()) {
        if(close_after_send_ && !ws_closing_) ws_send(HttpWsOpcodeClose, nullptr, 0);
        if(ws_out_.empty()) return;
    }
    // The frame stays at the front until its write ends, because the write uses its bytes in
    // place.
    WsFrame& frame = ws_out_.front();
    ws_writing_ = true;
    write_progress_ = Clock::now();
    // One handler for all frame kinds: the default size lets it serve the ping, pong and close
    // completions, which pass just an error.
    auto done = [self = shared_from_this()](const boost::system::error_code& ec, size_t = 0) {
        self->ws_writing_ = false;
        if(self->state == ConnState::Closed) return;
        if(ec) {
            self->close();
            return;
        }
        self->write_progress_ = Clock::now();
        // Removed before on_sent, so the callback may queue the next frame and finds this one
        // gone.
        self->ws_out_.pop_front();
        if(self->ctx.ws.on_sent != nullptr) self->ctx.ws.on_sent(self.get());
        if(self->state == ConnState::Closed) return;
        self->ws_flush();
    };
    switch(frame.opcode) {
    case HttpWsOpcodeText:
    case HttpWsOpcodeBinary:
        ws_->text(frame.opcode == HttpWsOpcodeText);
        ws_->async_write(asio::buffer(frame.data), done);
        break;
    case HttpWsOpcodePing:
    case HttpWsOpcodePong: {
        websocket::ping_data payload;
        // A control frame carries 125 bytes at most; a payload of 200 is cut to that.
        payload.assign(frame.data.data(), std::min(frame.data.size(), payload.max_size()));
        if(frame.opcode == HttpWsOpcodePing) {
            ws_->async_ping(payload, [done](const boost::system::error_code& ec) { done(ec); });
        } else {
            ws_->async_pong(payload, [done](const boost::system::error_code& ec) { done(ec); });
        }
        break;
    }
    case HttpWsOpcodeClose:
        // The peer's answer ends the read, which closes the connection; a peer that never answers
        // is closed after the linger time.
        ws_closing_ = true;
        linger_since_ = Clock::now();
        ws_->async_close(websocket::close_code::normal, [done](const boost::system::error_code& ec) { done(ec); });
        break;
    }
}

void HttpConnection::ws_set_read_message_max(size_t bytes) {
    // Without effect before the upgrade, which sets the limit to body_limit; on_open is early
    // enough to change it.
    if(ws_) ws_->read_message_max(bytes);
}

void HttpConnection::set_send_buffer(size_t bytes) {
    boost::system::error_code ignored;
    // The option takes an int, so larger sizes are capped. A refusal by the system is ignored.
    const asio::socket_base::send_buffer_size option(int(std::min<size_t>(bytes, INT32_MAX)));
    if(ws_) {
        ws_->next_layer().set_option(option, ignored);
    } else {
        socket_.set_option(option, ignored);
    }
}

// ---- The interface ------------------------------------------------------------------------------

extern "C" uint32_t http_connection_get_id(const HttpConnection* conn) {
    vexo_check(conn != nullptr);
    return conn->id;
}

extern "C" uint32_t http_connection_get_peer_ipv4(const HttpConnection* conn) {
    vexo_check(conn != nullptr);
    return conn->peer;
}

extern "C" WebServerMgr* http_connection_get_mgr(HttpConnection* conn) {
    vexo_check(conn != nullptr);
    return conn->mgr;
}

extern "C" ConnectionContext* http_connection_get_context(HttpConnection* conn) {
    vexo_check(conn != nullptr);
    // Points into the connection: it is valid as long as that is, and close() empties it.
    return &conn->ctx;
}

extern "C" void http_connection_send(HttpConnection* conn, const void* data, size_t len) {
    vexo_check(conn != nullptr && (data != nullptr || len == 0));
    conn->send_raw(data, len);
}

extern "C" void http_connection_close_after_send(HttpConnection* conn) {
    vexo_check(conn != nullptr);
    conn->mark_close_after_send();
}

extern "C" bool http_connection_ws_upgrade(HttpConnection* conn, const HttpMessage* msg, const char* extra_headers) {
    vexo_check(conn != nullptr && msg != nullptr);
    // True means accepted, not done: the handshake follows after the request callback, and on_open
    // reports its success.
    return conn->request_upgrade(msg, extra_headers);
}

extern "C" void http_connection_ws_send(HttpConnection* conn, HttpWsOpcode opcode, const void* data, size_t len) {
    vexo_check(conn != nullptr && (data != nullptr || len == 0));
    conn->ws_send(opcode, data, len);
}

extern "C" size_t http_connection_ws_queued(const HttpConnection* conn) {
    vexo_check(conn != nullptr);
    return conn->ws_queued();
}

extern "C" void http_connection_ws_set_read_message_max(HttpConnection* conn, size_t bytes) {
    vexo_check(conn != nullptr);
    conn->ws_set_read_message_max(bytes);
}

extern "C" void http_connection_set_send_buffer(HttpConnection* conn, size_t bytes) {
    vexo_check(conn != nullptr);
    conn->set_send_buffer(bytes);
}

extern "C" void http_reply(HttpConnection* conn, int status, const char* headers, const void* body, size_t len) {
    vexo_check(conn != nullptr && (body != nullptr || len == 0));
    // The body is copied into the send queue, so the caller may free it on return.
    conn->reply(status, headers, body, len, nullptr, 0);
}

void http_reply_stream(HttpConnection* conn, int status, const char* headers, uint64_t length,
                       const HttpBodySource& source) {
    vexo_check(conn != nullptr && source.read != nullptr && source.done != nullptr);
    // The source is copied, but its context must last until done() is called. That can happen
    // before this returns: for a refused answer, a HEAD request, or a body that fits into the
    // first piece.
    conn->reply(status, headers, nullptr, 0, &source, length);
}
