// /api/update: the updater's checks, installs from the update server, its state and the automatic
// install's window, and firmware bundles uploaded straight to the card.
//
// An uploaded bundle holds the updater's session from its head on: nothing else of the updater
// (a download, an install from the command line) writes the bundle meanwhile, and a second
// upload is told at once rather than after its last byte. The updater's steps at the end run in a
// thread of their own while this server goes on answering; the upload's answer waits for them.

#include "http_api_private.h"

#include <updater.h>
#include <toolbox/fetch/fetch_file_save.h>
#include <toolbox/storage_composite.h>

#include <storage.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace {

constexpr const char* kTag = "HttpApiUpdate";
constexpr uint64_t kBundleMax = 104857600;
constexpr size_t kVersionMax = 63;

// By UpdaterUpdateEvent, UpdaterUpdateAction, UpdaterStatus, UpdaterCheckEvent, UpdaterCheckResult.
constexpr const char* kEventNames[] = {"session_start", "session_stop",    "action_begin", "action_done",
                                       "detail_change", "action_progress", "none"};
constexpr const char* kActionNames[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
constexpr const char* kStatusNames[] = {"ok",
                                        "battery_low",
                                        "engaged",
                                        "download_failure",
                                        "download_abort",
                                        "sha_mismatch",
                                        "unpack_staging_dir_failure",
                                        "unpack_archive_open_failure",
                                        "unpack_archive_unpack_failure",
                                        "install_manifest_not_found",
                                        "install_manifest_invalid",
                                        "install_security_mismatch",
                                        "install_session_config_failure",
                                        "install_pointer_setup_failure",
                                        "unknown_failure"};
constexpr const char* kCheckEventNames[] = {"start", "stop", "none"};
constexpr const char* kCheckResultNames[] = {"available", "not_available", "failure", "none"};

// What the updater's steps at the end of an upload open besides the bundle.
constexpr const char* kPreparedPaths[] = {UPDATER_DEFAULT_STAGING_PATH, UPDATER_SESSION_CONFIG_PATH,
                                         "/ext/.sys_update.txt"};

template <size_t N>
const char* name_of(const char* const (&names)[N], int value) {
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "unknown";
}

// The formatted document and a line end, as every answer of this module that carries data.
void reply_document(HttpConnection* conn, cJSON* document) {
    char* text = cJSON_Print(document);
    cJSON_Delete(document);
    if(text == nullptr) {
        http_reply_error(conn, 500, "Internal Server Error");
        return;
    }
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
}

// The updater for one request; NULL (503 answered) until its service has published it.
Updater* open_updater(HttpConnection* conn) {
    return static_cast<Updater*>(http_api_open_service(conn, RECORD_UPDATER));
}

void close_updater() {
    vexo_record_close(RECORD_UPDATER);
}

// The last update a check found, with the check's state.
struct FoundUpdate {
    VexoString* version = vexo_string_alloc();
    VexoString* url = vexo_string_alloc();
    VexoString* sha256 = vexo_string_alloc();
    VexoString* changelog = vexo_string_alloc();
    UpdaterCheckState state{};

    explicit FoundUpdate(Updater* updater) {
        vexo_state_get(updater_get_check_state(updater), &state);
        UpdateCheckInfo info{version, url, nullptr, sha256, changelog};
        updater_get_check_info(updater, &info);
    }
    ~FoundUpdate() {
        vexo_string_free(version);
        vexo_string_free(url);
        vexo_string_free(sha256);
        vexo_string_free(changelog);
    }
    FoundUpdate(const FoundUpdate&) = delete;
    FoundUpdate& operator=(const FoundUpdate&) = delete;

    // The refusal text when the update `wanted` is not the one found; NULL when it is.
    const char* refusal(const VexoString* wanted, const char* none_text) const {
        if(state.result != UpdaterCheckResultAvailable) return none_text;
        return vexo_string_equal(wanted, version) ? nullptr : "Version mismatch";
    }
};

bool api_update_check_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    VEXO_LOG_I(kTag, "Received update check request");
    Updater* updater = open_updater(conn);
    if(updater == nullptr) return true;
    const UpdaterStatus status = updater_check_for_update(updater);
    close_updater();
    if(status == UpdaterStatusOk) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, status == UpdaterStatusEngaged ? 409 : 500, updater_get_status_string(status));
    }
    return true;
}

bool api_update_status_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    VEXO_LOG_I(kTag, "Received update status request");
    Updater* updater = open_updater(conn);
    if(updater == nullptr) return true;
    UpdaterUpdateState state{};
    vexo_state_get(updater_get_update_state(updater), &state);
    const bool allowed = updater_get_allowance_status(updater) == UpdaterStatusOk;
    FoundUpdate found(updater);
    close_updater();

    cJSON* document = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(document, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowed);
    cJSON_AddStringToObject(install, "event", name_of(kEventNames, state.event));
    cJSON_AddStringToObject(install, "action", name_of(kActionNames, state.action));
    cJSON_AddStringToObject(install, "status", name_of(kStatusNames, state.status));
    // The updater fills the detail from a download's texts: read to its size, never past it.
    const std::string detail(state.detail, strnlen(state.detail, sizeof state.detail));
    cJSON_AddStringToObject(install, "detail", detail.c_str());
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", state.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", static_cast<double>(state.received_size));
    cJSON_AddNumberToObject(download, "total_bytes", static_cast<double>(state.total_size));
    cJSON* check = cJSON_AddObjectToObject(document, "check");
    cJSON_AddStringToObject(check, "available_version", vexo_string_get_cstr(found.version));
    cJSON_AddStringToObject(check, "event", name_of(kCheckEventNames, found.state.event));
    cJSON_AddStringToObject(check, "status", name_of(kCheckResultNames, found.state.result));
    reply_document(conn, document);
    return true;
}

bool api_update_changelog_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* wanted = vexo_string_alloc();
    if(!http_message_get_query_arg(msg, "version", wanted, kVersionMax)) {
        http_reply_error(conn, 400, "Version parameter missing");
    } else if(Updater* updater = open_updater(conn); updater != nullptr) {
        FoundUpdate found(updater);
        close_updater();
        if(const char* refusal = found.refusal(wanted, "Changelog not available"); refusal != nullptr) {
            http_reply_error(conn, 400, refusal);
        } else {
            cJSON* document = cJSON_CreateObject();
            cJSON_AddStringToObject(document, "changelog", vexo_string_get_cstr(found.changelog));
            reply_document(conn, document);
        }
    }
    vexo_string_free(wanted);
    return true;
}

int session_refusal_status(UpdaterStatus status) {
    if(status == UpdaterStatusBatteryLow) return 503;
    return status == UpdaterStatusEngaged ? 409 : 500;
}

bool api_update_install_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* wanted = vexo_string_alloc();
    if(!http_message_get_query_arg(msg, "version", wanted, kVersionMax)) {
        vexo_string_free(wanted);
        http_reply_error(conn, 400, "Version parameter missing");
        return true;
    }
    VexoString* shown = vexo_string_alloc();
    http_api_loggable(vexo_string_get_cstr(wanted), shown);
    VEXO_LOG_I(kTag, "Received update install request for version: %s", vexo_string_get_cstr(shown));
    vexo_string_free(shown);
    if(Updater* updater = open_updater(conn); updater != nullptr) {
        FoundUpdate found(updater);
        if(const char* refusal = found.refusal(wanted, "Update not available"); refusal != nullptr) {
            http_reply_error(conn, 400, refusal);
        } else if(const UpdaterStatus status = updater_session_start(updater); status != UpdaterStatusOk) {
            http_reply_error(conn, session_refusal_status(status), updater_get_status_string(status));
        } else {
            updater_install_from_url(updater, vexo_string_get_cstr(found.url), vexo_string_get_cstr(found.sha256));
            http_reply_ok(conn);
        }
        close_updater();
    }
    vexo_string_free(wanted);
    return true;
}

bool api_update_abort_download_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    VEXO_LOG_I(kTag, "Received download abort request");
    if(Updater* updater = open_updater(conn); updater != nullptr) {
        updater_abort_download(updater);
        close_updater();
        http_reply_ok(conn);
    }
    return true;
}

// "HH:MM" (one or two digits each) as minutes of the day: hours 0 to 23, minutes 0 to 59, digits
// alone, nothing after the minutes.
bool parse_time_of_day(const char* text, int32_t* minutes_out) {
    const char* colon = std::strchr(text, ':');
    if(colon == nullptr) return false;
    VexoString* hours_text = vexo_string_alloc_set_str(text);
    vexo_string_left(hours_text, static_cast<size_t>(colon - text));
    VexoString* minutes_text = vexo_string_alloc_set_str(colon + 1);
    unsigned hours = 0;
    unsigned minutes = 0;
    const bool read = vexo_string_size(hours_text) <= 2 && vexo_string_size(minutes_text) <= 2 &&
                      http_api_parse_decimal(hours_text, 23, &hours) &&
                      http_api_parse_decimal(minutes_text, 59, &minutes);
    vexo_string_free(minutes_text);
    vexo_string_free(hours_text);
    if(read) *minutes_out = static_cast<int32_t>(hours * 60 + minutes);
    return read;
}

// The members of an autoupdate body into `settings`; false when one is there but unreadable.
bool read_autoupdate(const cJSON* body, UpdaterSettingsV1* settings) {
    if(!cJSON_IsObject(body)) return false;
    if(const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(body, "is_enabled"); enabled != nullptr) {
        if(!cJSON_IsBool(enabled)) return false;
        settings->autoupdate_enabled = cJSON_IsTrue(enabled);
    }
    const std::pair<const char*, int32_t*> times[] = {{"interval_start", &settings->autoupdate_interval_start},
                                                     {"interval_end", &settings->autoupdate_interval_end}};
    for(const auto& [key, minutes] : times) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, key);
        if(item != nullptr && (!cJSON_IsString(item) || !parse_time_of_day(item->valuestring, minutes))) return false;
    }
    return true;
}

std::string time_of_day(int32_t minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

bool api_update_autoupdate_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VEXO_LOG_I(kTag, method == HttpMethodGet ? "Received autoupdate settings get request"
                                             : "Received autoupdate settings set request");
    Updater* updater = open_updater(conn);
    if(updater == nullptr) return true;
    UpdaterSettingsV1 settings{};
    updater_get_settings(updater, &settings);
    if(method == HttpMethodGet) {
        cJSON* document = cJSON_CreateObject();
        cJSON_AddBoolToObject(document, "is_enabled", settings.autoupdate_enabled);
        cJSON_AddStringToObject(document, "interval_start", time_of_day(settings.autoupdate_interval_start).c_str());
        cJSON_AddStringToObject(document, "interval_end", time_of_day(settings.autoupdate_interval_end).c_str());
        reply_document(conn, document);
    } else {
        cJSON* body = http_api_parse_json_body(msg);
        if(!read_autoupdate(body, &settings)) {
            http_reply_error(conn, 400, "Bad Request");
        } else if(!updater_set_settings(updater, &settings)) {
            http_reply_error(conn, 500, "Failed to apply updater settings");
        } else {
            http_reply_ok(conn);
        }
        cJSON_Delete(body);
    }
    close_updater();
    return true;
}

// ---- Bundle upload ---------------------------------------------------------------------------------

// The updater's steps on a whole bundle, run by a thread of their own so that this server goes on
// answering while they write the card. Shared by that thread and the connection: whichever of
// the two is left once the steps are done settles the session.
struct BundleJob {
    Updater* updater;
    WebServerMgr* mgr;
    uint32_t conn_id;
    std::mutex mutex;
    // The steps are done and their statuses below final.
    bool done;
    // The connection closed before that: the thread settles alone.
    bool orphaned;
    UpdaterStatus unpacked;
    UpdaterStatus prepared;
};

struct HttpUpdateHandlerCtx {
    Updater* updater;
    FetchFileSave* file_save;
    HttpPathClaim* bundle_claim;
    VexoThreadPriority original_thread_priority;
    uint64_t total_file_size;
    uint64_t received_file_size;
    // The session is this upload's until it ends, or until the apply takes it over.
    bool session_open;
    bool apply_on_close;
    // Answered, or handed to the job: what still arrives is discarded.
    bool ended;
    // While the steps run.
    BundleJob* job;
};

constexpr size_t kJobStackSize = 4096;

void refuse(HttpConnection* conn, int status, const char* message) {
    http_reply_error(conn, status, message);
    http_connection_close_after_send(conn);
}

// The end of an upload that does not install: the session goes back. `conn` NULL: nobody to tell.
void handling_failed(HttpUpdateHandlerCtx* ctx, HttpConnection* conn, int status, const std::string& message) {
    updater_session_stop(ctx->updater);
    ctx->session_open = false;
    VEXO_LOG_E(kTag, "on_data: package handling failed.");
    if(conn != nullptr) http_reply_error(conn, status, message.c_str());
}

bool prepared_paths_in_use(WebServerMgr* mgr) {
    for(const char* path : kPreparedPaths) {
        if(web_srv_path_tree_claimed(mgr, path)) return true;
    }
    return false;
}

bool job_accepted(const BundleJob* job) {
    return job->unpacked == UpdaterStatusOk && job->prepared == UpdaterStatusOk;
}

// A bundle that will not be installed is of no further use: what it brought onto the card goes,
// so that a refused bundle never leaves the card fuller than before it came.
void remove_refused_bundle() {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_remove_recursive(storage, UPDATER_DEFAULT_STAGING_PATH);
    storage_common_remove(storage, UPDATER_DEFAULT_BUNDLE_PATH);
    vexo_record_close(RECORD_STORAGE);
}

int32_t bundle_job_thread(void* context) {
    auto* job = static_cast<BundleJob*>(context);
    job->unpacked = updater_unpack(job->updater, nullptr, nullptr, nullptr, true);
    job->prepared = job->unpacked == UpdaterStatusOk ? updater_installation_prepare(job->updater, nullptr, true)
                                                     : UpdaterStatusOk;
    if(!job_accepted(job)) remove_refused_bundle();
    WebServerMgr* mgr = job->mgr;
    const uint32_t conn_id = job->conn_id;
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
        orphaned = job->orphaned;
    }
    if(!orphaned) {
        // From here on the job is the connection's.
        const uint8_t done = 1;
        web_srv_wakeup(mgr, conn_id, &done, sizeof done);
        return 0;
    }
    // Nobody to answer: an accepted bundle is installed all the same, as it would have been.
    if(job_accepted(job)) {
        updater_installation_apply(job->updater, false);
    } else {
        updater_session_stop(job->updater);
    }
    close_updater();
    delete job;
    return 0;
}

void on_job_thread_state(VexoThread* thread, VexoThreadState state, void*) {
    if(state == VexoThreadStateStopped) vexo_thread_free(thread);
}

// The job's outcome told to the peer (`conn`, or NULL once it has left).
void settle(HttpUpdateHandlerCtx* ctx, HttpConnection* conn) {
    BundleJob* job = ctx->job;
    ctx->job = nullptr;
    web_srv_path_release(ctx->bundle_claim);
    ctx->bundle_claim = nullptr;
    if(job->unpacked != UpdaterStatusOk) {
        handling_failed(ctx, conn, 400,
                        std::string("Update bundle unpack failed: ") + updater_get_status_string(job->unpacked));
    } else if(job->prepared != UpdaterStatusOk) {
        handling_failed(ctx, conn, 400,
                        std::string("Update installation preparation failed: ") +
                            updater_get_status_string(job->prepared));
    } else {
        VEXO_LOG_I(kTag, "Device will reboot...");
        static constexpr char kAccepted[] =
            "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n";
        if(conn != nullptr) http_reply(conn, 200, HTTP_JSON_HEADERS, kAccepted, sizeof(kAccepted) - 1);
        // The reset would cut the answer: the apply waits until the connection has sent it and closed.
        ctx->apply_on_close = true;
    }
    delete job;
}

bool api_update_on_data_cb(HttpUpdateHandlerCtx* ctx, HttpConnection* conn, const uint8_t* data, size_t len) {
    ctx->received_file_size += len;
    VEXO_LOG_T(kTag, "on_data: Received %zu bytes. Total received: %zu / %zu", len,
               static_cast<size_t>(ctx->received_file_size), static_cast<size_t>(ctx->total_file_size));
    if(!fetch_file_save_write(ctx->file_save, const_cast<uint8_t*>(data), len)) {
        VEXO_LOG_E(kTag, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.",
                   static_cast<size_t>(ctx->received_file_size - len));
        refuse(conn, 500, "Failed to save update package (write error).");
        return false;
    }
    return true;
}

void api_update_on_done_cb(HttpUpdateHandlerCtx* ctx, HttpConnection* conn) {
    VEXO_LOG_I(kTag, "on_data: All data received (%zu bytes)", static_cast<size_t>(ctx->received_file_size));
    fetch_file_save_free(ctx->file_save);
    ctx->file_save = nullptr;
    VEXO_LOG_I(kTag, "File upload complete. Processing update package.");
    WebServerMgr* mgr = http_connection_get_mgr(conn);
    if(prepared_paths_in_use(mgr)) {
        web_srv_path_release(ctx->bundle_claim);
        ctx->bundle_claim = nullptr;
        handling_failed(ctx, conn, 409, "File in use");
        return;
    }
    // The bundle stays claimed while the steps read it: a request for it is refused, not left
    // waiting for them.
    ctx->job = new BundleJob{ctx->updater, mgr, http_connection_get_id(conn), {}, false, false,
                             UpdaterStatusOk, UpdaterStatusOk};
    VexoThread* thread = vexo_thread_alloc_ex("UpdateUpload", kJobStackSize, bundle_job_thread, ctx->job);
    vexo_thread_set_state_callback(thread, on_job_thread_state);
    vexo_thread_start(thread);
}

HttpUpdateHandlerCtx* context_of(HttpConnection* conn) {
    return static_cast<HttpUpdateHandlerCtx*>(http_connection_get_context(conn)->context);
}

// The body as it arrives: written up to its declared length, then handed to the job; bytes beyond
// that length refuse it.
void api_update_on_data(HttpConnection* conn, const uint8_t* data, size_t len) {
    HttpUpdateHandlerCtx* ctx = context_of(conn);
    if(ctx->ended || len == 0) return;
    const uint64_t remaining = ctx->total_file_size - ctx->received_file_size;
    if(len > remaining) {
        VEXO_LOG_E(kTag, "on_data: Received more data than expected. Expected %zu, got %zu more.",
                   static_cast<size_t>(ctx->total_file_size), static_cast<size_t>(len - remaining));
        refuse(conn, 413, "Payload Too Large");
        ctx->ended = true;
        return;
    }
    if(!api_update_on_data_cb(ctx, conn, data, len)) {
        ctx->ended = true;
        return;
    }
    if(ctx->received_file_size == ctx->total_file_size) {
        ctx->ended = true;
        api_update_on_done_cb(ctx, conn);
    }
}

void api_update_on_wakeup(HttpConnection* conn, const void*, size_t) {
    HttpUpdateHandlerCtx* ctx = context_of(conn);
    if(ctx->job == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(ctx->job->mutex);
        if(!ctx->job->done) return;
    }
    settle(ctx, conn);
}

void api_update_on_close(HttpUpdateHandlerCtx* ctx) {
    VEXO_LOG_D(kTag, "on_close");
    vexo_thread_set_current_priority(ctx->original_thread_priority);
    bool job_settles = false;
    if(ctx->job != nullptr) {
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(ctx->job->mutex);
            done = ctx->job->done;
            ctx->job->orphaned = !done;
        }
        if(done) {
            // Its wake-up comes too late: the outcome is settled here.
            settle(ctx, nullptr);
        } else {
            // The job's thread settles the session and lets go of the updater.
            ctx->job = nullptr;
            job_settles = true;
        }
    }
    if(ctx->file_save != nullptr) {
        fetch_file_save_remove(ctx->file_save);
        fetch_file_save_free(ctx->file_save);
    }
    web_srv_path_release(ctx->bundle_claim);
    if(job_settles) {
        delete ctx;
        return;
    }
    if(ctx->apply_on_close) {
        updater_installation_apply(ctx->updater, false);
    } else if(ctx->session_open) {
        updater_session_stop(ctx->updater);
    }
    close_updater();
    delete ctx;
}

void api_update_on_close_cb(HttpConnection* conn) {
    ConnectionContext* slots = http_connection_get_context(conn);
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(slots->context);
    slots->context = nullptr;
    api_update_on_close(ctx);
}

// The upload's context with the session and the bundle's file; NULL, answered, when either cannot
// be had.
HttpUpdateHandlerCtx* open_bundle(HttpConnection* conn, uint64_t length) {
    Updater* updater = open_updater(conn);
    if(updater == nullptr) return nullptr;
    auto* ctx = new HttpUpdateHandlerCtx{
        updater, nullptr, nullptr, vexo_thread_get_current_priority(), length, 0, false, false, false, nullptr};
    WebServerMgr* mgr = http_connection_get_mgr(conn);
    const UpdaterStatus allowed = updater_session_start(updater);
    if(allowed != UpdaterStatusOk) {
        VEXO_LOG_E(kTag, "Update not allowed: %s", updater_get_status_string(allowed));
        if(allowed == UpdaterStatusEngaged) {
            http_reply_error(conn, 409, updater_get_status_string(allowed));
        } else {
            const std::string message = std::string("Update not allowed: ") + updater_get_status_string(allowed);
            http_reply_error(conn, 400, message.c_str());
        }
    } else {
        ctx->session_open = true;
        ctx->bundle_claim = web_srv_path_claim(mgr, UPDATER_DEFAULT_BUNDLE_PATH, true);
        if(ctx->bundle_claim == nullptr || prepared_paths_in_use(mgr)) {
            http_reply_error(conn, 409, "File in use");
        } else {
            VEXO_LOG_I(kTag, "on_headers: Expecting file of size: %zu bytes", static_cast<size_t>(length));
            VexoString* path = vexo_string_alloc_set_str(UPDATER_DEFAULT_BUNDLE_PATH);
            ctx->file_save = fetch_file_save_alloc(path);
            vexo_string_free(path);
            if(ctx->file_save != nullptr) return ctx;
            VEXO_LOG_E(kTag, "on_headers: Failed to initialize file saver for: %s", UPDATER_DEFAULT_BUNDLE_PATH);
            http_reply_error(conn, 500, "Failed to save update package (file init error).");
        }
    }
    api_update_on_close(ctx);
    return nullptr;
}

bool api_update_raw_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VEXO_LOG_I(kTag, "on_headers: Received update request for URI: %.*s", static_cast<int>(msg->uri.len), msg->uri.buf);
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(conn, HttpMethodPost);
        http_connection_close_after_send(conn);
        return true;
    }
    if(!msg->has_content_length || msg->content_length == 0) {
        VEXO_LOG_W(kTag, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        refuse(conn, 400, "Bad Request");
        return true;
    }
    if(msg->content_length > kBundleMax) {
        VEXO_LOG_E(kTag, "on_headers: File size %zu exceeds max %u.", static_cast<size_t>(msg->content_length),
                   static_cast<unsigned>(kBundleMax));
        refuse(conn, 413, "Payload Too Large");
        return true;
    }
    HttpUpdateHandlerCtx* ctx = open_bundle(conn, msg->content_length);
    if(ctx == nullptr) {
        http_connection_close_after_send(conn);
        return true;
    }
    // The card's pace, not the rest of the device's: the device stays responsive meanwhile.
    vexo_thread_set_current_priority(VexoThreadPriorityLow);
    VEXO_LOG_I(kTag, "on_headers: Initialized file saver for: %s", UPDATER_DEFAULT_BUNDLE_PATH);
    // Taken over here rather than as a streamed upload: the answer waits for the steps, which the
    // connection outlives.
    ConnectionContext* slots = http_connection_get_context(conn);
    slots->context = ctx;
    slots->on_data = api_update_on_data;
    slots->on_close = api_update_on_close_cb;
    slots->on_wakeup = api_update_on_wakeup;
    return true;
}

// Paths below /api/update that no route took.
bool api_update_raw_request_callback(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    http_reply_error(conn, 400, "Bad Request");
    return true;
}

constexpr HttpHandler kApiUpdateHandlers[] = {
    {.uri = "check", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = api_update_check_callback},
    {.uri = "status", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = api_update_status_callback},
    {.uri = "changelog",
     .method = HttpMethodGet,
     .type = HttpHandlerCustom,
     .on_request = api_update_changelog_callback},
    {.uri = "install", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = api_update_install_callback},
    {.uri = "abort_download",
     .method = HttpMethodPost,
     .type = HttpHandlerCustom,
     .on_request = api_update_abort_download_callback},
    {.uri = "autoupdate",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = api_update_autoupdate_callback},
    {.uri = "",
     .method = HttpMethodAny,
     .type = HttpHandlerCustom,
     .on_request = api_update_raw_request_callback,
     .on_headers = api_update_raw_hdr_callback},
};

using UpdateModule = HttpApiModule<kApiUpdateHandlers>;

bool update_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

} // namespace

const HttpHandler http_api_update_handler = [] {
    HttpHandler handler = UpdateModule::route("update");
    handler.on_headers = update_hdr_callback;
    return handler;
}();
