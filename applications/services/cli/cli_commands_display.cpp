// Built-in command "display": a picture from the card over everything else on a display, and the
// brightness of both displays.

#include "cli_service_private.h"

#include <brightness_control.h>
#include <gui.h>
#include <image.h>
#include <storage.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cstdio>

namespace {

// Shows an image file on one display or sets the brightness, as the first word of the arguments
// says. Each word read is taken off the argument string, so what remains is the path or the
// brightness value. The picture is a widget in the GUI's tree and exists only while the command
// waits. Calls on the widget are made under the GUI lock, the wait is not.
constexpr uint32_t kShowPollMs = 50;

void display_usage() {
    std::printf("Incorect arguments\r\nUsage: display <action> <action_args>\r\n");
    std::printf("Actions:\r\n");
    std::printf("\tshow <front|back> <path_file> - show image from path_file\r\n");
    std::printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// On the System layer the picture covers every application and the status bar until the client
// lets go: Ctrl+C, or a connection that ends.
void show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    if(!cli_file_exists(path)) {
        std::printf("Error! File not found '%s'", path);
        return;
    }
    auto* gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool shown = image_set_source(image, path);
    // Released before the wait: held until Ctrl+C, the lock would block other threads that need it
    // for as long as the picture shows.
    gui_unlock(gui);
    if(shown) {
        std::fflush(stdout);
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(kShowPollMs);
    } else {
        std::printf("Error! Unable to set '%s' as image source", path);
    }
    // Reached with and without a picture: the widget was allocated before its source was tried, so
    // a failed source needs the same release, under the lock again.
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    vexo_record_close(RECORD_GUI);
}

void set_brightness(VexoString* args) {
    int value = 0;
    const bool automatic = vexo_string_equal_str(args, "auto");
    // Reading the number consumes the argument, so a copy is kept for the message: for "50 x" the
    // number 50 is read, "x" remains, and the error quotes the whole "50 x".
    VexoString* text = vexo_string_alloc_set(args);
    if(!automatic && !(args_read_int_and_trim(args, &value) && vexo_string_empty(args))) {
        std::printf("Error! Unable to parse '%s' as brightness value ", vexo_string_get_cstr(text));
        vexo_string_free(text);
        return;
    }
    vexo_string_free(text);
    auto* control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    if(automatic) {
        brightness_control_set_auto_brightness(control);
    } else {
        brightness_control_set_manual_brightness(control, value);
    }
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
}

} // namespace

extern "C" {

bool cli_file_exists(const char* path) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    vexo_record_close(RECORD_STORAGE);
    return exists;
}

void cli_command_display(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    VexoString* action = vexo_string_alloc();
    VexoString* side = vexo_string_alloc();
    if(!args_read_string_and_trim(args, action)) {
        display_usage();
    } else if(vexo_string_equal_str(action, "brightness")) {
        set_brightness(args);
    } else if(!vexo_string_equal_str(action, "show") || !args_read_string_and_trim(args, side)) {
        display_usage();
    } else if(vexo_string_equal_str(side, "front")) {
        // The rest of the argument is the path as it stands, so a path with spaces needs no
        // quotes.
        show(pipe, GuiDisplayIdFront, vexo_string_get_cstr(args));
    } else if(vexo_string_equal_str(side, "back")) {
        show(pipe, GuiDisplayIdBack, vexo_string_get_cstr(args));
    } else {
        display_usage();
    }
    vexo_string_free(side);
    vexo_string_free(action);
}

} // extern "C"
