// libFuzzer target for the draw request's reader: every input is a body, handed over as a payload
// without a terminator, so AddressSanitizer stops any read past its length. A request the reader
// takes must keep its promises: a priority from 1 to 100, at least one element, every text
// element with one of the canvas's fonts, and every file inside the shared assets or the drawing
// application's own folder. Each element is copied and cleared as the canvas does, so a string
// that the element does not own ends the run too.

#include "http_api_draw_private.h"
#include "http_api_paths.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {

// Misuse checks end here instead of in the runtime's crash report.
__attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

} // extern "C"

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

bool is_canvas_font(const char* path) {
    for(const char* font : {CANVAS_FONT_REGULAR_5, CANVAS_FONT_REGULAR_7, CANVAS_FONT_CONDENSED_7, CANVAS_FONT_BOLD_10}) {
        if(std::strcmp(path, font) == 0) return true;
    }
    return false;
}

void check_file(const VexoString* path, const char* stock_folder, const char* application_name) {
    require(path != nullptr);
    const std::string text = vexo_string_get_cstr(path);
    const std::string own = std::string("/ext/user_assets/") + application_name + "/";
    if(text.starts_with(stock_folder)) {
        const std::string name = text.substr(std::strlen(stock_folder));
        require(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
    } else {
        require(text.starts_with(own) && !http_api_has_parent_segment(text.c_str()));
    }
}

void check_element(const CanvasElement& element, const char* application_name) {
    require(element.id != nullptr);
    require(element.display == GuiDisplayIdFront || element.display == GuiDisplayIdBack);
    require(element.align >= AlignDefault && element.align < AlignMax);
    require(element.timeout == 0 || element.display_until == 0);
    switch(element.type) {
    case CanvasElementTypeText:
        require(element.text.text_str != nullptr && is_canvas_font(element.text.font_path));
        break;
    case CanvasElementTypeImage:
        check_file(element.image.file_path, "/ext/apps_assets/shared/images/", application_name);
        break;
    case CanvasElementTypeAnimPlayer:
        check_file(element.anim_player.file_path, "/ext/apps_assets/shared/animations/", application_name);
        require(element.anim_player.section != nullptr);
        break;
    case CanvasElementTypeCountdown:
        require(element.countdown.direction < CountdownDirectionMAX && element.countdown.hours < CountdownShowHourMAX);
        break;
    default:
        std::abort();
    }
    CanvasElement copy;
    canvas_element_clone(&copy, &element);
    canvas_element_clear(&copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes: libFuzzer's own buffer may be followed by readable bytes.
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    std::memcpy(copy.get(), data, size);
    cJSON* body = cJSON_ParseWithLength(copy.get(), size);
    ApiDisplayDrawRequest request{nullptr, 0, canvas_elements_array_alloc()};
    if(api_display_draw_parse(body, &request) == nullptr) {
        require(request.priority >= 1 && request.priority <= 100);
        const size_t count = canvas_elements_array_size(request.elements);
        require(count > 0);
        for(size_t i = 0; i < count; i++) {
            check_element(*canvas_elements_array_get(request.elements, i), request.application_name);
        }
        (void)api_display_draw_any_visible(request.elements, 1700000000);
    }
    canvas_elements_array_free(request.elements);
    cJSON_Delete(body);
    return 0;
}
