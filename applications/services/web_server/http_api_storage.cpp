// /api/storage: the "/ext" partition of the card seen from the network: its status, listings,
// reading and writing files, folders, renames and removals. Files and folders go through the
// network code's file-system table; status and recursive removal are storage's own.

#include "http_api_private.h"

#include <mongoose_glue.h>
#include <storage.h>
#include <toolbox/storage_composite.h>

#include <core/log.h>
#include <core/record.h>

#include <cstring>
#include <string>

namespace {

// Serves the card's "/ext" partition over HTTP through a small route table of its own, which the
// exported handler builds on allocation and passes requests to. The requests that name a path run
// it through http_api_storage_path, and write, removal and rename also refuse the root by way of
// below_root_path. Writes are settled as soon as the headers are in, the other operations when the
// whole request is. Removal and rename first ask the server whether a connection has claimed the
// path and answer 409 if so. Strings are allocated in the callback and freed there on each way
// out.
constexpr const char* kTag = "HttpStorage";
// The limit handed to the query lookup for "path" and "new_path"; when that lookup fails the
// request is refused and no path is cut short to fit.
constexpr size_t kPathArgumentMax = 63;
constexpr const char kRoot[] = "/ext";
constexpr HttpApiFileUploadLog kWriteLog = {kTag, "Write", "write"};

// Stands for a malformed path and for an operation the card refused alike, so a client cannot tell
// the two apart by the status code.
void bad_request(HttpConnection* conn) {
    http_reply_error(conn, 400, "Bad Request");
}

// Separate from the 400 so that a client can tell a path that is busy now, and may be free later,
// from one that is refused.
void file_in_use(HttpConnection* conn) {
    http_reply_error(conn, 409, "File in use");
}

// An accepted path that is not the partition's root in any spelling ("/ext/", "/ext/. "): a
// recursive removal, a rename or a write of the root would take every service's settings and the
// card's assets with it.
bool below_root_path(const HttpMessage* msg, const char* name, VexoString* out) {
    // The order matters: the canonical form is taken only once http_api_storage_path has accepted
    // the argument and filled out. The canonical form serves the comparison alone, and the caller
    // goes on with the spelling in out.
    return http_api_storage_path(msg, name, out) && http_path_canonical(vexo_string_get_cstr(out)) != kRoot;
}

// Each call opens the record once, so the caller must close RECORD_STORAGE once when its storage
// call has returned, whatever the result.
Storage* open_storage() {
    return static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
}

void reply_ok_if(HttpConnection* conn, bool ok) {
    if(ok) {
        http_reply_ok(conn);
    } else {
        bad_request(conn);
    }
}

// Runs on the headers, so a bad target is refused before the body is taken in. The context is the
// leftovers object made by this route's ctx_alloc, which http_api_file_upload shares between the
// writes.
bool api_storage_write_headers_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void* context) {
    if(!vexo_string_empty(path)) return false;
    VexoString* target = vexo_string_alloc();
    if(below_root_path(msg, "path", target)) {
        http_api_file_upload(conn, msg, vexo_string_get_cstr(target), kWriteLog, static_cast<HttpApiLeftovers*>(context));
    } else {
        bad_request(conn);
        // The client may still be sending the file it announced. Closing once the 400 is out keeps
        // that body from being taken for further requests.
        http_connection_close_after_send(conn);
    }
    vexo_string_free(target);
    return true;
}

bool api_storage_write_request_callback(const VexoString*, HttpMethod, HttpConnection*, const HttpMessage*, void*) {
    // The header callback answers every write; a longer path is no route of this module.
    return false;
}

// Sends a file as a download. A missing file, a folder and a refused path all end in the same 400.
bool api_storage_read_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* file = vexo_string_alloc();
    bool is_file = http_api_storage_path(msg, "path", file);
    if(is_file) {
        // Flags of 0 mean that nothing is there, and MG_FS_DIR marks a folder; only a path that
        // exists without that bit is served.
        const int flags = http_fs_get()->st(vexo_string_get_cstr(file), nullptr, nullptr);
        is_file = flags != 0 && (flags & MG_FS_DIR) == 0;
    }
    if(!is_file) {
        vexo_string_free(file);
        bad_request(conn);
        return true;
    }
    // An accepted path begins with "/ext", so strrchr finds a slash: "/ext/logs/a.txt" gives
    // "a.txt". The result points into file, which must therefore outlive the formatting of the
    // header.
    const char* name = std::strrchr(vexo_string_get_cstr(file), '/') + 1;
    // The card refuses quotes and control characters in names: the name goes in as it is.
    VexoString* headers =
        vexo_string_alloc_printf(HTTP_CORS_HEADERS "Content-Disposition: attachment; filename=\"%s\"\r\n", name);
    // The generic type and the attachment header together make a browser save the file instead of
    // showing it.
    http_serve_file(conn, msg, vexo_string_get_cstr(file), "*=application/octet-stream", vexo_string_get_cstr(headers));
    vexo_string_free(headers);
    vexo_string_free(file);
    return true;
}

// Removes a file or a whole folder. The claim check covers the tree under the target, because a
// folder that is itself unused may hold a file that a connection has open.
bool api_storage_delete_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* target = vexo_string_alloc();
    if(!below_root_path(msg, "path", target)) {
        bad_request(conn);
    } else if(web_srv_path_tree_claimed(http_connection_get_mgr(conn), vexo_string_get_cstr(target))) {
        file_in_use(conn);
    } else {
        // The removal runs while the arguments are evaluated, so the record is closed only after
        // storage has finished with it.
        reply_ok_if(conn, storage_simply_remove_recursive(open_storage(), vexo_string_get_cstr(target)));
        vexo_record_close(RECORD_STORAGE);
    }
    vexo_string_free(target);
    return true;
}

// The root passes the path check here, unlike in removal and rename, and the result of mkd decides
// the answer.
bool api_storage_mkdir_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* target = vexo_string_alloc();
    if(!http_api_storage_path(msg, "path", target)) {
        bad_request(conn);
    } else {
        reply_ok_if(conn, http_fs_get()->mkd(vexo_string_get_cstr(target)));
    }
    vexo_string_free(target);
    return true;
}

bool api_storage_rename_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* from = vexo_string_alloc();
    VexoString* to = vexo_string_alloc();
    WebServerMgr* mgr = http_connection_get_mgr(conn);
    // If the first path is refused the second is not looked up and stays empty; both strings are
    // freed below in either case. Checking both ends keeps the root from being moved away or used
    // as the target.
    if(!below_root_path(msg, "path", from) || !below_root_path(msg, "new_path", to)) {
        bad_request(conn);
    } else if(web_srv_path_tree_claimed(mgr, vexo_string_get_cstr(from)) ||
              web_srv_path_tree_claimed(mgr, vexo_string_get_cstr(to))) {
        // A rename copies: it would open what a connection of this server holds.
        file_in_use(conn);
    } else {
        reply_ok_if(conn, http_fs_get()->mv(vexo_string_get_cstr(from), vexo_string_get_cstr(to)));
    }
    vexo_string_free(to);
    vexo_string_free(from);
    return true;
}

// State carried through the file system's ls callback, which offers one context pointer. The
// folder is kept because entries arrive as bare names; body belongs to api_storage_list_callback,
// which frees it.
struct Listing {
    std::string folder;
    VexoString* body;
    bool first;
};

// {"type":"dir","name":...} or {"type":"file","name":...,"size":...}
void cat_entry(const char* name, void* context) {
    auto* listing = static_cast<Listing*>(context);
    size_t size = 0;
    // The entry name alone is not enough for st, so the full path is built: folder "/ext/logs" and
    // name "a.txt" give "/ext/logs/a.txt".
    const bool dir = (http_fs_get()->st((listing->folder + "/" + name).c_str(), &size, nullptr) & MG_FS_DIR) != 0;
    VexoString* out = listing->body;
    // The comma goes before an entry, not after it, as ls does not tell which entry is the last.
    // Two entries get one comma, and an empty folder leaves "[]".
    if(!listing->first) vexo_string_push_back(out, ',');
    listing->first = false;
    vexo_string_cat_printf(out, "{\"type\":\"%s\",\"name\":", dir ? "dir" : "file");
    // The format above ends without a quote because http_json_escape_cat is relied on to write the
    // quotes along with the escaped name.
    http_json_escape_cat(out, name);
    if(!dir) vexo_string_cat_printf(out, ",\"size\":%llu", static_cast<unsigned long long>(size));
    vexo_string_push_back(out, '}');
}

bool api_storage_list_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* folder = vexo_string_alloc();
    mg_fs* fs = http_fs_get();
    // The folder is checked before ls, so a missing path or a plain file gets a 400 and not an
    // empty list.
    if(!http_api_storage_path(msg, "path", folder) || (fs->st(vexo_string_get_cstr(folder), nullptr, nullptr) & MG_FS_DIR) == 0) {
        vexo_string_free(folder);
        bad_request(conn);
        return true;
    }
    // The body opens the array here and is closed after ls, which calls cat_entry for the entries
    // in between. A folder with only a 5-byte a.txt gives
    // {"list":[{"type":"file","name":"a.txt","size":5}]}.
    Listing listing{vexo_string_get_cstr(folder), vexo_string_alloc_set_str("{\"list\":["), true};
    fs->ls(vexo_string_get_cstr(folder), cat_entry, &listing);
    vexo_string_cat_str(listing.body, "]}\n");
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(listing.body), vexo_string_size(listing.body));
    vexo_string_free(listing.body);
    vexo_string_free(folder);
    return true;
}

bool api_storage_status_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    uint64_t total = 0;
    uint64_t free = 0;
    const FS_Error error = storage_common_fs_info(open_storage(), kRoot, &total, &free, nullptr);
    // Closed before the error is looked at, so that both ways out leave the record released.
    vexo_record_close(RECORD_STORAGE);
    if(error != FSE_OK) {
        bad_request(conn);
        return true;
    }
    // Used space is derived, not reported by storage: a total of 1000 and 400 free give 600 used.
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"used_bytes\":%llu,\"free_bytes\":%llu,\"total_bytes\":%llu}\n",
                      static_cast<unsigned long long>(total - free), static_cast<unsigned long long>(free),
                      static_cast<unsigned long long>(total));
    return true;
}

// The method is matched by this table, so the callbacks ignore their method argument. Only "write"
// has a header callback and a context; a new route that must act before the body arrives needs
// on_headers too.
constexpr HttpHandler kApiStorageHandlers[] = {
    {.uri = "write",
     .method = HttpMethodPost,
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_leftovers_alloc,
     .ctx_free = http_api_leftovers_free,
     .on_request = api_storage_write_request_callback,
     .on_headers = api_storage_write_headers_callback},
    {.uri = "read", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = api_storage_read_callback},
    {.uri = "remove", .method = HttpMethodDelete, .type = HttpHandlerCustom, .on_request = api_storage_delete_callback},
    {.uri = "mkdir", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = api_storage_mkdir_callback},
    {.uri = "rename", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = api_storage_rename_callback},
    {.uri = "list", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = api_storage_list_callback},
    {.uri = "status", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = api_storage_status_callback},
};

// The list becomes the context of the exported handler, comes back to the two dispatch callbacks
// below and is released by storage_free.
void* storage_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handlers_add_table(list, kApiStorageHandlers, sizeof(kApiStorageHandlers) / sizeof(kApiStorageHandlers[0]));
    return list;
}

void storage_free(void* context) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(context));
}

bool storage_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

// Without this step the header stage would stop at the outer handler and the upload in
// api_storage_write_headers_callback would never start.
bool storage_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

} // namespace

// Checks a path argument and leaves it in out, less one trailing slash. It must be "/ext" or lie
// below "/ext/", so "/extra" is refused. When it returns false, out may already hold the refused
// text.
bool http_api_storage_path(const HttpMessage* msg, const char* name, VexoString* out) {
    if(!http_message_get_query_arg(msg, name, out, kPathArgumentMax)) return false;
    if(vexo_string_end_with_str(out, "/")) vexo_string_left(out, vexo_string_size(out) - 1);
    if(!vexo_string_equal_str(out, kRoot) && !vexo_string_start_with_str(out, "/ext/")) return false;
    const char* text = vexo_string_get_cstr(out);
    // Looks at the path one segment at a time and refuses "." and "..", so "/ext/a/../b" fails
    // while "/ext/..a" passes. The leading slash yields an empty first segment, which matches
    // neither; the loop ends after the segment with no slash behind it.
    for(const char* segment = text; segment != nullptr;) {
        const char* slash = std::strchr(segment, '/');
        const size_t len = slash != nullptr ? static_cast<size_t>(slash - segment) : std::strlen(segment);
        if((len == 1 && segment[0] == '.') || (len == 2 && segment[0] == '.' && segment[1] == '.')) return false;
        segment = slash != nullptr ? slash + 1 : nullptr;
    }
    return true;
}

const HttpHandler http_api_storage_handler = {.uri = "storage",
                                              .method = HttpMethodAny,
                                              .type = HttpHandlerCustom,
                                              .ctx_alloc = storage_alloc,
                                              .ctx_free = storage_free,
                                              .on_request = storage_callback,
                                              .on_headers = storage_hdr_callback};
