// Uploads to card files, shared by the storage and assets modules: the body streamed into a
// temporary beside the target, which replaces the target only once it is whole, and the
// temporaries of failed uploads removed even when the card refuses at first. The card is reached
// through the network code's file-system table; only the final replace is storage's own.

#include "http_api_private.h"

#include <mongoose_glue.h>
#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <vector>

namespace {

// Not a name a user's own file is likely to carry: a later upload of the same file takes it over.
constexpr const char kTempSuffix[] = ".upload~";
constexpr uint32_t kLeftoverRetryMs = 500;
// The card comes back within a second or two of a failed write; one that stays away longer is
// given up after this many tries (the temporary then stays on the card).
constexpr uint32_t kLeftoverTries = 60;

struct FileUpload {
    Storage* storage;
    void* file;
    std::string target;
    std::string temp;
    HttpPathClaim* target_claim;
    HttpPathClaim* temp_claim;
    uint64_t remaining;
    HttpApiFileUploadLog log;
    HttpApiLeftovers* leftovers;
    WebServerMgr* mgr;
};

void loggable(const std::string& text, VexoString* out) {
    http_api_loggable(text.c_str(), out);
}

} // namespace

struct HttpApiLeftovers {
    struct Pending {
        std::string path;
        HttpPathClaim* claim;
        uint32_t tries;
    };
    WebServerTimer* timer = nullptr;
    std::vector<Pending> pending;
};

namespace {

// True when `path` is gone (or was never there).
// Storage's own remove: only its error tells a missing file from a card that is not ready.
bool removed(const std::string& path) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, path.c_str());
    vexo_record_close(RECORD_STORAGE);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

void leftovers_tick(void* context) {
    auto* leftovers = static_cast<HttpApiLeftovers*>(context);
    auto& pending = leftovers->pending;
    for(auto it = pending.begin(); it != pending.end();) {
        const bool gone = removed(it->path);
        if(!gone && ++it->tries < kLeftoverTries) {
            ++it;
            continue;
        }
        if(!gone) VEXO_LOG_E("HttpApi", "Gave up removing %s", it->path.c_str());
        web_srv_path_release(it->claim);
        it = pending.erase(it);
    }
    if(pending.empty()) web_srv_timer_stop(leftovers->timer);
}

// Removes the upload's temporary now, or later when the card refuses.
void remove_temp(FileUpload* upload) {
    if(removed(upload->temp)) {
        web_srv_path_release(upload->temp_claim);
    } else {
        HttpApiLeftovers* leftovers = upload->leftovers;
        if(leftovers->timer == nullptr) leftovers->timer = web_srv_timer_alloc(upload->mgr, leftovers_tick, leftovers);
        if(leftovers->pending.empty()) web_srv_timer_start(leftovers->timer, kLeftoverRetryMs, true);
        leftovers->pending.push_back({upload->temp, upload->temp_claim, 0});
    }
    upload->temp_claim = nullptr;
}

// Closes the temporary; false when its last bytes may not have reached the card. The table's
// close reports nothing, so the handle (a storage file) is synced first.
bool close_file(FileUpload* upload) {
    VEXO_LOG_I(upload->log.tag, "Closing file after %s data", upload->log.what);
    const bool synced = storage_file_sync(static_cast<File*>(upload->file));
    http_fs_get()->cl(upload->file);
    upload->file = nullptr;
    return synced;
}

// The file is free again once the upload has answered: the connection may linger a while longer.
void release_target(FileUpload* upload) {
    web_srv_path_release(upload->target_claim);
    upload->target_claim = nullptr;
}

void fail(FileUpload* upload, HttpConnection* conn, int status, const char* message) {
    if(upload->file != nullptr) close_file(upload);
    remove_temp(upload);
    release_target(upload);
    http_reply_error(conn, status, message);
}

bool upload_write(void* context, HttpConnection* conn, const uint8_t* data, size_t len) {
    auto* upload = static_cast<FileUpload*>(context);
    const size_t written = http_fs_get()->wr(upload->file, data, len);
    if(written != len) {
        VEXO_LOG_E(upload->log.tag, "Failed to write file chunk");
        VEXO_LOG_W(upload->log.tag, "%zu of %zu bytes written: %s", written, len,
                   storage_file_get_write_error_desc(static_cast<File*>(upload->file)));
        fail(upload, conn, 500, "Failed to write file chunk");
        return false;
    }
    upload->remaining -= len;
    VEXO_LOG_T(upload->log.tag, "Wrote %zu bytes to file, remaining %zu bytes", len,
               static_cast<size_t>(upload->remaining));
    return true;
}

void upload_finish(void* context, HttpConnection* conn) {
    auto* upload = static_cast<FileUpload*>(context);
    if(!close_file(upload)) {
        fail(upload, conn, 500, "Failed to write file chunk");
        return;
    }
    const FS_Error error = storage_common_replace(upload->storage, upload->temp.c_str(), upload->target.c_str());
    if(error != FSE_OK) {
        VexoString* shown = vexo_string_alloc();
        loggable(upload->target, shown);
        VEXO_LOG_E(upload->log.tag, "Cannot replace %s: %s", vexo_string_get_cstr(shown), storage_error_get_desc(error));
        vexo_string_free(shown);
        // Another thread still reading the file is the one refusal a client can wait out.
        fail(upload, conn, error == FSE_ALREADY_OPEN ? 409 : 500,
             error == FSE_ALREADY_OPEN ? "File in use" : "Failed to open file for writing");
        return;
    }
    // The temporary's name is gone with the replace.
    web_srv_path_release(upload->temp_claim);
    upload->temp_claim = nullptr;
    release_target(upload);
    http_reply_ok(conn);
}

void upload_close(void* context, bool finished) {
    auto* upload = static_cast<FileUpload*>(context);
    if(!finished && upload->file != nullptr) {
        VexoString* shown = vexo_string_alloc();
        loggable(upload->target, shown);
        VEXO_LOG_W(upload->log.tag, "Upload of %s ended %llu bytes short", vexo_string_get_cstr(shown),
                   static_cast<unsigned long long>(upload->remaining));
        vexo_string_free(shown);
        close_file(upload);
    }
    if(upload->temp_claim != nullptr) remove_temp(upload);
    release_target(upload);
    vexo_record_close(RECORD_STORAGE);
    delete upload;
}

constexpr HttpUploadSink kSink = {
    .write = upload_write, .finish = upload_finish, .excess = nullptr, .close = upload_close};

// The folder that holds `path` ("" for a path without one).
std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void refuse(HttpConnection* conn, int status, const char* message) {
    http_reply_error(conn, status, message);
    http_connection_close_after_send(conn);
}

} // namespace

void* http_api_leftovers_alloc() {
    return new HttpApiLeftovers();
}

void http_api_leftovers_free(void* context) {
    auto* leftovers = static_cast<HttpApiLeftovers*>(context);
    for(auto& pending : leftovers->pending) {
        VEXO_LOG_W("HttpApi", "%s left on the card", pending.path.c_str());
        web_srv_path_release(pending.claim);
    }
    if(leftovers->timer != nullptr) web_srv_timer_free(leftovers->timer);
    delete leftovers;
}

std::string http_api_upload_temp_path(const char* target) {
    return std::string(target) + kTempSuffix;
}

void http_api_file_upload(HttpConnection* conn, const HttpMessage* msg, const char* target,
                          const HttpApiFileUploadLog& log, HttpApiLeftovers* leftovers) {
    vexo_check(target != nullptr && leftovers != nullptr);
    // A body of unknown length would count as none: an empty file for whatever was sent.
    if(!msg->has_content_length) {
        refuse(conn, 411, "Length Required");
        return;
    }
    VexoString* shown = vexo_string_alloc();
    http_api_loggable(target, shown);
    VEXO_LOG_I(log.tag, "%s len = %llu path = %s", log.start, static_cast<unsigned long long>(msg->content_length),
               vexo_string_get_cstr(shown));
    vexo_string_free(shown);

    WebServerMgr* mgr = http_connection_get_mgr(conn);
    auto* upload = new FileUpload{nullptr,         nullptr, target, http_api_upload_temp_path(target), nullptr, nullptr,
                                  msg->content_length, log, leftovers, mgr};
    upload->target_claim = web_srv_path_claim(mgr, upload->target.c_str(), true);
    upload->temp_claim = upload->target_claim != nullptr ? web_srv_path_claim(mgr, upload->temp.c_str(), true) : nullptr;
    if(upload->temp_claim == nullptr) {
        web_srv_path_release(upload->target_claim);
        delete upload;
        refuse(conn, 409, "File in use");
        return;
    }
    upload->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    mg_fs* fs = http_fs_get();
    if((fs->st(target, nullptr, nullptr) & MG_FS_DIR) == 0) {
        fs->mkd(parent_of(upload->target).c_str());
        // The table's writes append: the body starts at offset 0 of a file that is not there.
        fs->rm(upload->temp.c_str());
        if(fs->st(upload->temp.c_str(), nullptr, nullptr) == 0) upload->file = fs->op(upload->temp.c_str(), MG_FS_WRITE);
    }
    if(upload->file == nullptr) {
        web_srv_path_release(upload->temp_claim);
        web_srv_path_release(upload->target_claim);
        vexo_record_close(RECORD_STORAGE);
        delete upload;
        refuse(conn, 500, "Failed to open file for writing");
        return;
    }
    http_upload_start(conn, msg->content_length, &kSink, upload);
}
