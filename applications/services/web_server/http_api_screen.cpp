// GET /api/screen?display=0|1: a copy of a display's frame, in Base64.

#include "http_api_private.h"

#include <gui.h>
#include <toolbox/color.h>

#include <core/record.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

// Three bytes for each of 72 x 16 pixels: 3456 bytes.
constexpr size_t kFrontFrameBytes = 72 * 16 * 3;
constexpr size_t kBackPixels = 160 * 80;

bool screen_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    // Only "screen" itself is served.
    if(!vexo_string_empty(path)) return false;
    // The route takes any method so that a wrong one gets a 405 from here.
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(conn, HttpMethodGet);
        return true;
    }
    VexoString* display = vexo_string_alloc();
    const bool given = http_message_get_query_arg(msg, "display", display, 1);
    // A missing argument leaves both flags false and gets the same 400 as a wrong value; no
    // display is the default.
    const bool front = given && vexo_string_equal_str(display, "0");
    const bool back = given && vexo_string_equal_str(display, "1");
    vexo_string_free(display);
    if(!front && !back) {
        http_reply_error(conn, 400, "Wrong display");
        return true;
    }
    auto* gui = static_cast<Gui*>(http_api_open_service(conn, RECORD_GUI));
    if(gui == nullptr) return true;
    // Sized before the lock is taken, so that the renderer waits for the copy alone. The back
    // display needs half a byte per pixel: 12800 pixels, 6400 bytes.
    std::vector<uint8_t> frame(front ? kFrontFrameBytes : kBackPixels / 2);
    // Copied whole under the lock: never a frame that the renderer is half way through.
    gui_lock(gui);
    const uint8_t* source = gui_display_get_frame_buffer(gui, front ? GuiDisplayIdFront : GuiDisplayIdBack);
    if(front) {
        std::memcpy(frame.data(), source, frame.size());
    } else {
        // The source holds one byte per pixel; two pixels are packed into each byte of the copy.
        color_buf_l8_to_l4(frame.data(), source, kBackPixels);
    }
    gui_unlock(gui);
    vexo_record_close(RECORD_GUI);

    // Base64 makes 4 characters of every 3 bytes begun: 6400 bytes give 4 * 2134 = 8536. The 3
    // extra bytes leave room for the line end and for the NUL that EVP_EncodeBlock() writes.
    std::vector<unsigned char> text(4 * ((frame.size() + 2) / 3) + 3);
    const int length = EVP_EncodeBlock(text.data(), frame.data(), static_cast<int>(frame.size()));
    // Overwrites that NUL, which the returned length does not count.
    text[length] = '\r';
    text[length + 1] = '\n';
    http_reply(conn, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", text.data(), static_cast<size_t>(length) + 2);
    return true;
}

} // namespace

const HttpHandler http_api_screen_handler = {
    .uri = "screen", .method = HttpMethodAny, .type = HttpHandlerCustom, .on_request = screen_callback};
