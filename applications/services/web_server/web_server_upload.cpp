// Streamed uploads: a body handed to a sink piece by piece on a connection taken over at header
// time. The server reads the next piece only once this returns, so the sink's pace is the
// sender's.

#include "web_server_private.h"

#include <core/check.h>

#include <algorithm>

namespace {

struct HttpUpload {
    HttpUploadSink sink;
    void* context;
    uint64_t remaining;
    // The sink has answered (finished, failed or refused the excess): the rest is discarded.
    bool ended;
    bool finished;
};

HttpUpload* upload_of(HttpConnection* conn) {
    return static_cast<HttpUpload*>(http_connection_get_context(conn)->context);
}

void end(HttpUpload* upload, HttpConnection* conn) {
    upload->ended = true;
    http_connection_close_after_send(conn);
}

void finish(HttpUpload* upload, HttpConnection* conn) {
    upload->finished = true;
    upload->sink.finish(upload->context, conn);
    end(upload, conn);
}

void upload_data(HttpConnection* conn, const uint8_t* data, size_t len) {
    HttpUpload* upload = upload_of(conn);
    if(upload->ended || len == 0) return;
    if(len > upload->remaining && upload->sink.excess != nullptr) {
        upload->sink.excess(upload->context, conn, len - upload->remaining);
        end(upload, conn);
        return;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(len, upload->remaining));
    if(!upload->sink.write(upload->context, conn, data, take)) {
        end(upload, conn);
        return;
    }
    upload->remaining -= take;
    if(upload->remaining == 0) finish(upload, conn);
}

void upload_close(HttpConnection* conn) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    auto* upload = static_cast<HttpUpload*>(ctx->context);
    ctx->context = nullptr;
    upload->sink.close(upload->context, upload->finished);
    delete upload;
}

} // namespace

extern "C" void http_upload_start(HttpConnection* conn, uint64_t length, const HttpUploadSink* sink, void* context) {
    vexo_check(conn != nullptr && sink != nullptr && sink->write != nullptr && sink->finish != nullptr &&
               sink->close != nullptr);
    ConnectionContext* ctx = http_connection_get_context(conn);
    auto* upload = new HttpUpload{*sink, context, length, false, false};
    ctx->context = upload;
    ctx->on_data = upload_data;
    ctx->on_close = upload_close;
    if(length == 0) finish(upload, conn);
}
