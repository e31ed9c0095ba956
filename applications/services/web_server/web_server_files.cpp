// Files of the card as answers: a file, or a directory's "index.html", read through the network
// code's file-system table in pieces as the connection drains, with its MIME type.

#include "web_server_private.h"

#include <mongoose_glue.h>

#include <core/check.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

struct MimeType {
    const char* extension;
    const char* type;
};

constexpr MimeType kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"bin", "application/octet-stream"},
};
constexpr const char* kDefaultMimeType = "text/plain; charset=utf-8";

// What is read before the answer starts: a file up to this size is read, and closed, at once,
// and its length needs no request of its own.
constexpr size_t kFirstPiece = 32 * 1024;

// A file being sent: the piece read first, then the rest from the open file (NULL once the whole
// file is in the first piece), whose path stays claimed while it is open.
struct FileSource {
    void* file;
    HttpPathClaim* claim;
    std::vector<uint8_t> first;
    size_t first_sent;
};

size_t file_read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<FileSource*>(context);
    if(source->first_sent < source->first.size()) {
        const size_t n = std::min(size, source->first.size() - source->first_sent);
        std::memcpy(buffer, source->first.data() + source->first_sent, n);
        source->first_sent += n;
        return n;
    }
    return source->file != nullptr ? http_fs_get()->rd(source->file, buffer, size) : 0;
}

void file_done(void* context) {
    auto* source = static_cast<FileSource*>(context);
    if(source->file != nullptr) http_fs_get()->cl(source->file);
    web_srv_path_release(source->claim);
    delete source;
}

void reply_not_found(HttpConnection* conn) {
    http_reply_error(conn, 404, "Not Found");
}

enum class OpenResult {
    Opened,
    Failed,
    // A connection of this server writes the file: opening it would wait for the server itself.
    InUse,
};

// Opens `path` for reading into `file`, claimed for as long as it is open (`claim`, NULL
// otherwise).
OpenResult open_claimed(HttpConnection* conn, void** file, const char* path, HttpPathClaim** claim) {
    *claim = web_srv_path_claim(http_connection_get_mgr(conn), path, false);
    if(*claim == nullptr) return OpenResult::InUse;
    *file = http_fs_get()->op(path, MG_FS_READ);
    if(*file != nullptr) return OpenResult::Opened;
    web_srv_path_release(*claim);
    *claim = nullptr;
    return OpenResult::Failed;
}

} // namespace

const char* http_mime_type(const char* path, const char* custom, VexoString* scratch) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash != nullptr ? slash : path, '.');
    const char* extension = dot != nullptr ? dot + 1 : "";
    const size_t extension_len = std::strlen(extension);
    // "ext=type,ext2=type2": the first entry for this extension (or "*") wins.
    for(const char* entry = custom; entry != nullptr && *entry != '\0';) {
        const char* comma = std::strchr(entry, ',');
        const char* end = comma != nullptr ? comma : entry + std::strlen(entry);
        const char* equals = static_cast<const char*>(std::memchr(entry, '=', static_cast<size_t>(end - entry)));
        if(equals != nullptr) {
            const size_t key_len = static_cast<size_t>(equals - entry);
            if((key_len == 1 && entry[0] == '*') ||
               (key_len == extension_len && strncasecmp(entry, extension, key_len) == 0)) {
                vexo_string_reset(scratch);
                for(const char* p = equals + 1; p < end; p++) vexo_string_push_back(scratch, *p);
                return vexo_string_get_cstr(scratch);
            }
        }
        entry = comma != nullptr ? comma + 1 : nullptr;
    }
    for(const MimeType& mime : kMimeTypes) {
        if(strcasecmp(mime.extension, extension) == 0) return mime.type;
    }
    return kDefaultMimeType;
}

extern "C" void http_serve_file(HttpConnection* conn, const HttpMessage* msg, const char* path,
                                const char* mime_types_custom, const char* extra_headers) {
    vexo_check(conn != nullptr && msg != nullptr && path != nullptr);
    mg_fs* fs = http_fs_get();
    VexoString* target = vexo_string_alloc_set_str(path);
    while(vexo_string_size(target) > 1 && vexo_string_end_with_str(target, "/")) {
        vexo_string_left(target, vexo_string_size(target) - 1);
    }
    void* file = nullptr;
    HttpPathClaim* claim = nullptr;
    // Files are what is asked for most: tried first, the directory only when that fails.
    OpenResult opened = open_claimed(conn, &file, vexo_string_get_cstr(target), &claim);
    if(opened == OpenResult::Failed && (fs->st(vexo_string_get_cstr(target), nullptr, nullptr) & MG_FS_DIR) != 0) {
        if(msg->uri.len == 0 || msg->uri.buf[msg->uri.len - 1] != '/') {
            // Relative links of the directory's page resolve against the directory only with the
            // trailing "/".
            VexoString* headers = vexo_string_alloc_set_str(HTTP_CORS_HEADERS "Location: ");
            for(size_t i = 0; i < msg->uri.len; i++) vexo_string_push_back(headers, msg->uri.buf[i]);
            vexo_string_cat_str(headers, "/\r\n");
            http_reply(conn, 301, vexo_string_get_cstr(headers), nullptr, 0);
            vexo_string_free(headers);
            vexo_string_free(target);
            return;
        }
        vexo_string_cat_str(target, "/index.html");
        opened = open_claimed(conn, &file, vexo_string_get_cstr(target), &claim);
    }
    if(opened != OpenResult::Opened) {
        vexo_string_free(target);
        if(opened == OpenResult::InUse) {
            http_reply_error(conn, 409, "File in use");
        } else {
            reply_not_found(conn);
        }
        return;
    }
    auto* source = new FileSource{file, claim, std::vector<uint8_t>(kFirstPiece), 0};
    const size_t got = fs->rd(file, source->first.data(), kFirstPiece);
    source->first.resize(got);
    uint64_t length = got;
    size_t size = 0;
    if(got == kFirstPiece && fs->st(vexo_string_get_cstr(target), &size, nullptr) != 0) {
        length = size;
    } else {
        fs->cl(file);
        source->file = nullptr;
        web_srv_path_release(source->claim);
        source->claim = nullptr;
    }
    VexoString* scratch = vexo_string_alloc();
    VexoString* headers = vexo_string_alloc_printf(
        "Content-Type: %s\r\n%s", http_mime_type(vexo_string_get_cstr(target), mime_types_custom, scratch),
        extra_headers != nullptr ? extra_headers : "");
    http_reply_stream(conn, 200, vexo_string_get_cstr(headers), length, HttpBodySource{file_read, file_done, source});
    vexo_string_free(headers);
    vexo_string_free(scratch);
    vexo_string_free(target);
}
