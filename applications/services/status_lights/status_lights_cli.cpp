// The "status_lights" command: the lights in one static colour.

#include "status_lights.h"

#include <cli.h>

#include <core/record.h>
#include <core/string.h>

#include <cstdio>

namespace {

// The largest value that fits the uint8_t channel fields of Color.
constexpr int kChannelMax = 255;

void print_usage() {
    std::printf("Usage:\r\n");
    std::printf("status_lights <0-255> <0-255> <0-255>\r\n");
}

// Takes the next argument off `args`, so three calls in a row read three channels. The range is
// checked on the int before the cast, because 256 cast to uint8_t would become 0; on failure
// `*value` keeps what it had.
bool read_channel(VexoString* args, uint8_t* value) {
    int number = 0;
    if (!args_read_int_and_trim(args, &number) || number < 0 || number > kChannelMax) {
        return false;
    }
    *value = static_cast<uint8_t>(number);
    return true;
}

} // namespace

extern "C" void status_lights_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    // Alpha stays at 0xFF, as the command has no argument for it.
    Color color{0, 0, 0, 0xFF};
    // `||` evaluates left to right, so the arguments are taken as red, green, blue; text left
    // after the third, as in "1 2 3 4", is refused too.
    if (!read_channel(args, &color.r) || !read_channel(args, &color.g) || !read_channel(args, &color.b)
        || !vexo_string_empty(args)) {
        print_usage();
        return;
    }
    // Opened only once the arguments are valid, so the usage path has no record to close.
    auto* lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    if (status_lights_run_preset(lights, StatusLightsPresetStaticColor, color) != StatusLightsStatusOk) {
        std::printf("Failed to set status lights color\r\n");
    }
    vexo_record_close(RECORD_STATUS_LIGHTS);
}
