// /api/kuvo: the interval timer's two profile slots and its running snapshot, in the timer's own
// JSON forms.

#include "http_api_private.h"

#include <kuvo_timer.h>

#include <core/record.h>

#include <cstdlib>
#include <cstring>

namespace {

struct ProfileSlot {
    const char* name;
    KuvoTimerProfileId id;
};

constexpr ProfileSlot kApiKuvoProfilePathTable[] = {
    {"kuvo", KuvoTimerProfileIdKuvo},
    {"custom", KuvoTimerProfileIdCustom},
};

// The timer's text as it was printed, freed here; NULL (printing failed) answers 500.
void reply_serialized(HttpConnection* conn, char* text) {
    if(text == nullptr) {
        http_reply_error(conn, 500, "Internal Server Error");
        return;
    }
    http_reply(conn, 200, HTTP_JSON_HEADERS, text, std::strlen(text));
    std::free(text);
}

void get_profile(HttpConnection* conn, KuvoTimer* timer, KuvoTimerProfileId id) {
    KuvoTimerProfile profile = {};
    kuvo_timer_get_profile(timer, id, &profile);
    reply_serialized(conn, kuvo_timer_profile_serialize(&profile));
}

// A profile that reads but could never be taken is refused here: the service would drop it
// unseen after a 200. An older one than the slot's still gets 200; the service keeps its rule
// (ignore it, publish the newer one back), which cloud sync relies on.
void put_profile(HttpConnection* conn, KuvoTimer* timer, KuvoTimerProfileId id, const HttpMessage* msg) {
    KuvoTimerProfile profile = {};
    if(!kuvo_timer_profile_deserialize(&profile, msg->body.buf, msg->body.len) || !kuvo_timer_profile_is_valid(&profile)) {
        http_reply_error(conn, 400, "Failed to parse profile");
        return;
    }
    kuvo_timer_set_profile(timer, id, &profile);
    http_reply_ok(conn);
}

bool api_kuvo_profile_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                               void*) {
    const ProfileSlot* slot = nullptr;
    for(const ProfileSlot& entry : kApiKuvoProfilePathTable) {
        if(vexo_string_equal_str(path, entry.name)) slot = &entry;
    }
    if(slot == nullptr) {
        http_reply_error(conn, 400, "Invalid profile slot name");
        return true;
    }
    auto* timer = static_cast<KuvoTimer*>(http_api_open_service(conn, RECORD_KUVO_TIMER));
    if(timer == nullptr) return true;
    if(method == HttpMethodGet) {
        get_profile(conn, timer, slot->id);
    } else {
        put_profile(conn, timer, slot->id, msg);
    }
    vexo_record_close(RECORD_KUVO_TIMER);
    return true;
}

// As for profiles: a snapshot that reads but is not valid is refused; an older one gets 200.
void put_snapshot(HttpConnection* conn, KuvoTimer* timer, const HttpMessage* msg) {
    KuvoTimerSnapshot snapshot = {};
    if(!kuvo_timer_snapshot_deserialize(&snapshot, msg->body.buf, msg->body.len) ||
       !kuvo_timer_snapshot_is_valid(&snapshot)) {
        http_reply_error(conn, 400, "Failed to parse snapshot");
        return;
    }
    kuvo_timer_set_snapshot(timer, &snapshot);
    http_reply_ok(conn);
}

// Whatever follows "snapshot" in the path is not looked at.
bool api_kuvo_snapshot_callback(const VexoString*, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                                void*) {
    auto* timer = static_cast<KuvoTimer*>(http_api_open_service(conn, RECORD_KUVO_TIMER));
    if(timer == nullptr) return true;
    if(method == HttpMethodGet) {
        KuvoTimerSnapshot snapshot = {};
        kuvo_timer_get_snapshot(timer, &snapshot);
        reply_serialized(conn, kuvo_timer_snapshot_serialize(&snapshot));
    } else {
        put_snapshot(conn, timer, msg);
    }
    vexo_record_close(RECORD_KUVO_TIMER);
    return true;
}

constexpr HttpHandler kHandlersKuvo[] = {
    {.uri = "profiles",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPut),
     .type = HttpHandlerCustom,
     .on_request = api_kuvo_profile_callback},
    {.uri = "snapshot",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPut),
     .type = HttpHandlerCustom,
     .on_request = api_kuvo_snapshot_callback},
};

} // namespace

const HttpHandler http_api_kuvo_handler = HttpApiModule<kHandlersKuvo>::route("kuvo");
