// /api/assets: files that other devices upload for their drawings and sounds, one folder per
// application under "/ext/user_assets", and the removal of an application's folder (storage's own
// recursive removal; the rest goes through the network code's file-system table).

#include "http_api_private.h"

#include <mongoose_glue.h>
#include <storage.h>
#include <toolbox/storage_composite.h>

#include <core/record.h>

#include <cstring>

namespace {

// Splits one route, "upload", by method: a POST is taken at the headers stage and a DELETE at the
// request stage. Both callbacks build a path below kAssetsRoot from query arguments and check the
// names first, because the text goes into the path as it stands. The outer handler's context is a
// handler list built by assets_alloc, through which both stages are passed down to the table. The
// upload route has a context of its own, the leftovers object, which is handed on to the shared
// upload code.
constexpr const char* kTag = "HttpAssets";
constexpr const char kAssetsRoot[] = "/ext/user_assets";
constexpr size_t kArgumentMax = 31;
constexpr HttpApiFileUploadLog kUploadLog = {kTag, "Upload", "upload"};

// Takes a length because is_sane_path passes a slice from the middle of a path, with no terminator
// after it. A name such as "..." is an ordinary one here.
bool is_dot_name(const char* name, size_t len) {
    return (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}

// One name of a path: not empty (an empty one would stand for every application's folder), no
// "/", not "." or "..".
bool is_one_segment(const VexoString* name) {
    const char* text = vexo_string_get_cstr(name);
    return !vexo_string_empty(name) && std::strchr(text, '/') == nullptr && !is_dot_name(text, vexo_string_size(name));
}

// Every name of the path is a real one: none empty, none "." or "..".
bool is_sane_path(const std::string& path) {
    // The path must be absolute: the walk starts behind its leading "/".
    size_t start = 1;
    // With "<=" a trailing "/" is caught too. For "/ext/a/" (size 7) the last round has start 7
    // and end 7, an empty name, so the path is refused; for "/ext/a" start goes from 5 to 7 and
    // the loop ends.
    while(start <= path.size()) {
        size_t end = path.find('/', start);
        if(end == std::string::npos) end = path.size();
        if(end == start || is_dot_name(path.data() + start, end - start)) return false;
        start = end + 1;
    }
    return true;
}

// Meant for the headers stage, where the body may still be on its way: the connection ends once
// the reply is out instead of taking in an upload that was refused.
void refuse(HttpConnection* conn, int status, const char* message) {
    http_reply_error(conn, status, message);
    http_connection_close_after_send(conn);
}

bool api_assets_upload_headers_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    // False leaves the request unclaimed, which is how a DELETE gets past this stage to
    // api_assets_delete_callback.
    if(!vexo_string_empty(path) || method != HttpMethodPost) return false;
    VexoString* application = vexo_string_alloc();
    VexoString* file = vexo_string_alloc();
    // An empty "file" is not tested here: it leaves a target ending in "/", which is_sane_path
    // refuses below.
    if(!http_message_get_query_arg(msg, "application_name", application, kArgumentMax) ||
       !http_message_get_query_arg(msg, "file", file, kArgumentMax) || vexo_string_empty(application)) {
        refuse(conn, 400, "Bad Request");
    } else {
        const std::string target = std::string(kAssetsRoot) + "/" + vexo_string_get_cstr(application) + "/" +
                                   vexo_string_get_cstr(file);
        // The application must be a single name, but the file may lie in subfolders: "clock" and
        // "img/a.png" give "/ext/user_assets/clock/img/a.png". A file of "../b/x" fails on its
        // ".." name.
        if(!is_one_segment(application) || vexo_string_start_with_str(file, "/") || !is_sane_path(target)) {
            refuse(conn, 500, "Failed to open file for writing");
        } else {
            http_api_file_upload(conn, msg, target.c_str(), kUploadLog, static_cast<HttpApiLeftovers*>(context));
        }
    }
    vexo_string_free(file);
    vexo_string_free(application);
    return true;
}

bool api_assets_delete_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path) || method != HttpMethodDelete) return false;
    VexoString* application = vexo_string_alloc();
    // The name check matters most here, as the removal is recursive: ".." would aim it at the
    // parent of the assets root.
    if(!http_message_get_query_arg(msg, "application_name", application, kArgumentMax) || !is_one_segment(application)) {
        vexo_string_free(application);
        http_reply_error(conn, 400, "Bad Request");
        return true;
    }
    const std::string folder = std::string(kAssetsRoot) + "/" + vexo_string_get_cstr(application);
    vexo_string_free(application);
    // Just the flags are wanted, so size and time are passed as null. A missing path and a plain
    // file both lack the directory flag and get the same answer.
    if((http_fs_get()->st(folder.c_str(), nullptr, nullptr) & MG_FS_DIR) == 0) {
        http_reply_error(conn, 500, "Assets missing");
    } else if(web_srv_path_tree_claimed(http_connection_get_mgr(conn), folder.c_str())) {
        // Decided before storage is touched, so a folder with a claimed path is left whole.
        http_reply_error(conn, 409, "File in use");
    } else {
        auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
        if(storage_simply_remove_recursive(storage, folder.c_str())) {
            http_reply_ok(conn);
        } else {
            http_reply_error(conn, 500, "File delete failed");
        }
        vexo_record_close(RECORD_STORAGE);
    }
    return true;
}

void* upload_alloc() {
    // The result is not looked at, so a root that already exists does no harm. The application's
    // own folder is not made here.
    http_fs_get()->mkd(kAssetsRoot);
    return http_api_leftovers_alloc();
}

constexpr HttpHandler kApiAssetsHandlers[] = {
    {.uri = "upload",
     .method = static_cast<HttpMethod>(HttpMethodPost | HttpMethodDelete),
     .type = HttpHandlerCustom,
     .ctx_alloc = upload_alloc,
     .ctx_free = http_api_leftovers_free,
     .on_request = api_assets_delete_callback,
     .on_headers = api_assets_upload_headers_callback},
};

void* assets_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handlers_add_table(list, kApiAssetsHandlers, sizeof(kApiAssetsHandlers) / sizeof(kApiAssetsHandlers[0]));
    return list;
}

void assets_free(void* context) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(context));
}

bool assets_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

// Needed beside assets_callback: without it the headers stage would never reach the table, and
// uploads are taken only there.
bool assets_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

} // namespace

const HttpHandler http_api_assets_handler = {.uri = "assets",
                                             .method = HttpMethodAny,
                                             .type = HttpHandlerCustom,
                                             .ctx_alloc = assets_alloc,
                                             .ctx_free = assets_free,
                                             .on_request = assets_callback,
                                             .on_headers = assets_hdr_callback};
