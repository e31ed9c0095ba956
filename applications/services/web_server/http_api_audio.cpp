// /api/audio: the volume, and sounds that an application uploaded, played and stopped.

#include "http_api_private.h"

#include <audio.h>
#include <storage.h>

#include <core/record.h>

#include <cmath>
#include <cstring>

namespace {

// Serves two routes, "play" and "volume", whose callbacks hold the audio record for the length of
// one request. Query arguments are checked before a service is opened, so a bad query gets 400
// even when audio is not running. A null from open_audio means the client has already been
// answered, so callers just clean up and report the request as handled. The volume sound and
// uploaded sounds both go through play(), which holds the amplifier around the call.
constexpr const char* kVolumeChangeSound = "/ext/apps_assets/shared/sounds/volume_change.snd";
constexpr const char* kUserAssets = "/ext/user_assets";
constexpr size_t kVolumeArgumentMax = 4;
constexpr size_t kSilentArgumentMax = 1;
constexpr size_t kPlayArgumentMax = 31;
constexpr unsigned kVolumeMax = 100;

Audio* open_audio(HttpConnection* conn) {
    return static_cast<Audio*>(http_api_open_service(conn, RECORD_AUDIO));
}

// The service stops the system for a file played without a holder of the amplifier.
bool play(Audio* audio, const char* path) {
    audio_enable(audio);
    // The result is kept across audio_disable, so the hold is given back whether or not the file
    // was accepted.
    const bool played = audio_play_file(audio, path);
    audio_disable(audio);
    return played;
}

// volume=<0..100>[&silent=0|1]
bool set_volume(HttpConnection* conn, const HttpMessage* msg) {
    // False from this function means a bad query with nothing sent yet, and the caller answers
    // 400. True means a reply has gone out, even if it was the 503 from open_audio.
    VexoString* text = vexo_string_alloc();
    bool silent = false;
    bool valid = true;
    if(http_message_get_query_arg(msg, "silent", text, kSilentArgumentMax)) {
        valid = vexo_string_equal_str(text, "0") || vexo_string_equal_str(text, "1");
        silent = vexo_string_equal_str(text, "1");
    } else if(http_api_query_has_key(msg, "silent")) {
        // Tells an unreadable value from an absent one: "silent=10" is longer than
        // kSilentArgumentMax, and taken as absent it would play the sound the client tried to
        // silence.
        valid = false;
    }
    unsigned volume = 0;
    // The buffer is reused, which is fine because silent has already been worked out from it. An
    // invalid silent skips the reading of the volume altogether.
    valid = valid && http_message_get_query_arg(msg, "volume", text, kVolumeArgumentMax) &&
            http_api_parse_decimal(text, kVolumeMax, &volume);
    vexo_string_free(text);
    if(!valid) return false;
    Audio* audio = open_audio(conn);
    if(audio == nullptr) return true;
    // Posted before the sound is asked for, so the sound plays at the new volume.
    audio_set_volume(audio, static_cast<float>(volume) / 100.0f);
    // The result is ignored on purpose of the reply: the volume is already posted, so a sound that
    // cannot be played does not turn the answer into an error.
    if(!silent) play(audio, kVolumeChangeSound);
    vexo_record_close(RECORD_AUDIO);
    http_reply_ok(conn);
    return true;
}

bool api_audio_volume_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                               void*) {
    if(!vexo_string_empty(path)) return false;
    if(method == HttpMethodPost) {
        if(!set_volume(conn, msg)) http_reply_error(conn, 400, "Bad Request");
        return true;
    }
    // The route table lets in GET and POST alone, so this is the GET.
    Audio* audio = open_audio(conn);
    if(audio == nullptr) return true;
    const float volume = audio_get_volume(audio);
    vexo_record_close(RECORD_AUDIO);
    // Rounded, not cut off: 59 is held as 0.59f, and 0.59f * 100 comes out just below 59, which
    // truncation would report as 58.
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n", static_cast<unsigned long>(std::lround(volume * 100.0f)));
    return true;
}

// The uploaded file the query names (application_name=<a>&path=<p>), or false.
bool user_sound_path(const HttpMessage* msg, VexoString* out) {
    VexoString* application = vexo_string_alloc();
    VexoString* path = vexo_string_alloc();
    // The path may contain folders but no parent segment and no leading "/". The output is written
    // only when all checks pass: "clock" and "tick.snd" give "/ext/user_assets/clock/tick.snd".
    const bool valid = http_message_get_query_arg(msg, "application_name", application, kPlayArgumentMax) &&
                       http_message_get_query_arg(msg, "path", path, kPlayArgumentMax) &&
                       !http_api_has_parent_segment(vexo_string_get_cstr(application)) &&
                       !http_api_has_parent_segment(vexo_string_get_cstr(path)) &&
                       !vexo_string_start_with_str(path, "/");
    if(valid) {
        vexo_string_printf(out, "%s/%s/%s", kUserAssets, vexo_string_get_cstr(application), vexo_string_get_cstr(path));
    }
    vexo_string_free(path);
    vexo_string_free(application);
    return valid;
}

// While the amplifier powers up the service takes any file and answers true: whether there is a
// sound to play is looked at here first.
bool is_sound_file(Storage* storage, const char* path) {
    FileInfo info = {};
    // A missing file, a folder and an empty file all count as no sound, and the caller answers 400
    // for them.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info) && info.size > 0;
}

void play_user_sound(HttpConnection* conn, const HttpMessage* msg) {
    VexoString* file = vexo_string_alloc();
    if(!user_sound_path(msg, file)) {
        http_reply_error(conn, 400, "Bad Request");
        vexo_string_free(file);
        return;
    }
    auto* storage = static_cast<Storage*>(http_api_open_service(conn, RECORD_STORAGE));
    // Opened only once storage is there: a failed open sends its own 503, and trying both would
    // answer one request twice.
    Audio* audio = storage != nullptr ? open_audio(conn) : nullptr;
    if(audio != nullptr) {
        if(is_sound_file(storage, vexo_string_get_cstr(file)) && play(audio, vexo_string_get_cstr(file))) {
            http_reply_ok(conn);
        } else {
            http_reply_error(conn, 400, "Bad Request");
        }
        vexo_record_close(RECORD_AUDIO);
    }
    // Outside the audio block, so the storage record is released even when audio could not be
    // opened.
    if(storage != nullptr) vexo_record_close(RECORD_STORAGE);
    vexo_string_free(file);
}

bool api_audio_play_stop_callback(const VexoString* path, HttpMethod method, HttpConnection* conn,
                                  const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    if(method == HttpMethodDelete) {
        Audio* audio = open_audio(conn);
        if(audio == nullptr) return true;
        // Nothing checks whether a sound is playing, so a stop with nothing to stop is answered
        // with success as well.
        audio_stop(audio);
        vexo_record_close(RECORD_AUDIO);
        http_reply_ok(conn);
        return true;
    }
    play_user_sound(conn, msg);
    return true;
}

// The callbacks rely on these masks: "play" treats whatever is not DELETE as a POST, and "volume"
// whatever is not POST as a GET. A method added here needs a branch there.
constexpr HttpHandler kHandlersAudio[] = {
    {.uri = "play",
     .method = static_cast<HttpMethod>(HttpMethodPost | HttpMethodDelete),
     .type = HttpHandlerCustom,
     .on_request = api_audio_play_stop_callback},
    {.uri = "volume",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = api_audio_volume_callback},
};

} // namespace

const HttpHandler http_api_audio_handler = HttpApiModule<kHandlersAudio>::route("audio");
