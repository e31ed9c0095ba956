// Built-in command "audio": plays a sound file from the card, or stops what plays.

#include "cli_service_private.h"

#include <audio.h>

#include <core/record.h>

#include <cstdio>

namespace {

void start(const char* path) {
    if(!cli_file_exists(path)) {
        std::printf("File %s does not exist\r\n", path);
        return;
    }
    // The command does not wait for the sound: the amplifier stays on until it has played.
    auto* audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    audio_enable(audio);
    if(!audio_play_file(audio, path)) std::printf("Failed to play file %s\r\n", path);
    audio_disable(audio);
    vexo_record_close(RECORD_AUDIO);
}

} // namespace

extern "C" {

void cli_command_audio(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    VexoString* command = vexo_string_alloc();
    VexoString* path = vexo_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        // Nothing asked, nothing done.
    } else if(vexo_string_equal_str(command, "start")) {
        args_read_string_and_trim(args, path);
        start(vexo_string_get_cstr(path));
    } else if(vexo_string_equal_str(command, "stop")) {
        auto* audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
        audio_stop(audio);
        vexo_record_close(RECORD_AUDIO);
    } else {
        std::printf("Invalid command %s\r\n", vexo_string_get_cstr(command));
        std::printf("Usage:\r\naudio start <path>\r\naudio stop\r\n");
    }
    vexo_string_free(path);
    vexo_string_free(command);
}

} // extern "C"
