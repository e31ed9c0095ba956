// The body of a draw request read into the canvas's elements. Every number is judged as the JSON
// number it is before it is converted, so a value that the element's field cannot hold is refused
// instead of wrapping round; times are whole decimal texts; colours are exactly eight hexadecimal
// digits.

#include "http_api_draw_private.h"
#include "http_api_paths.h"

#include <toolbox/color.h>
#include <toolbox/strint.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char* kUserAssets = "/ext/user_assets";
constexpr const char* kStockImages = "/ext/apps_assets/shared/images/%s";
constexpr const char* kStockAnimations = "/ext/apps_assets/shared/animations/%s";
constexpr const char* kDefaultSection = "default";
constexpr size_t kDefaultPriority = 50;
// Fields of 32 bits on the device: what reaches this many no longer fits.
constexpr double kUnsignedLimit = 4294967296.0;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

template <typename T>
struct Name {
    const char* name;
    T value;
};

// By Align, from 1: AlignDefault has no name.
constexpr Name<Align> kAlignNames[] = {
    {"top_left", AlignTopLeft},       {"top_mid", AlignTopMid},       {"top_right", AlignTopRight},
    {"bottom_left", AlignBottomLeft}, {"bottom_mid", AlignBottomMid}, {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid},       {"mid_right", AlignRightMid},   {"center", AlignCenter},
};

constexpr Name<GuiDisplayId> kDisplayNames[] = {{"front", GuiDisplayIdFront}, {"back", GuiDisplayIdBack}};

constexpr Name<const char*> kFontNames[] = {
    {"small", CANVAS_FONT_REGULAR_5},
    {"medium", CANVAS_FONT_REGULAR_7},
    {"medium_condensed", CANVAS_FONT_CONDENSED_7},
    {"big", CANVAS_FONT_BOLD_10},
};

constexpr Name<CountdownDirection> kDirectionNames[] = {
    {"time_left", CountdownDirectionTimeLeft}, {"time_since", CountdownDirectionTimeSince}};

constexpr Name<CountdownShowHour> kShowHoursNames[] = {
    {"always", CountdownShowHourAlways}, {"when_non_zero", CountdownShowHourWhenNonZero}};

template <typename T, size_t N>
const Name<T>* find_name(const Name<T> (&table)[N], const char* name) {
    for(const Name<T>& entry : table) {
        if(std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

const cJSON* member(const cJSON* object, const char* name) {
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

// An optional member that, when present, must be one of the table's names; `fallback` when it is
// absent.
template <typename T, size_t N>
bool optional_name(const cJSON* object, const char* name, const Name<T> (&table)[N], T fallback, T* out) {
    const cJSON* item = member(object, name);
    *out = fallback;
    if(item == nullptr) return true;
    const Name<T>* entry = cJSON_IsString(item) ? find_name(table, item->valuestring) : nullptr;
    if(entry == nullptr) return false;
    *out = entry->value;
    return true;
}

// An optional member that, when present, must be a JSON number; `value` keeps its default when it
// is absent.
bool optional_number(const cJSON* object, const char* name, double* value, bool* present = nullptr) {
    const cJSON* item = member(object, name);
    if(present != nullptr) *present = item != nullptr;
    if(item == nullptr) return true;
    if(!cJSON_IsNumber(item)) return false;
    *value = item->valuedouble;
    return true;
}

// An optional member that, when present, must be a JSON string; `value` stays NULL when absent.
bool optional_string(const cJSON* object, const char* name, const char** value) {
    const cJSON* item = member(object, name);
    *value = nullptr;
    if(item == nullptr) return true;
    if(!cJSON_IsString(item)) return false;
    *value = item->valuestring;
    return true;
}

const char* required_string(const cJSON* object, const char* name) {
    const cJSON* item = member(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool optional_bool(const cJSON* object, const char* name, bool* value) {
    const cJSON* item = member(object, name);
    if(item == nullptr) return true;
    if(!cJSON_IsBool(item)) return false;
    *value = cJSON_IsTrue(item);
    return true;
}

// A whole decimal number that fits 64 signed bits, with an optional sign and nothing else: the
// toolkit's parser alone would take the digits before any other character ("12abc" as 12) and
// read a text without digits as absent.
bool parse_time_text(const char* text, int64_t* out) {
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    if(*digits == '\0') return false;
    for(const char* p = digits; *p != '\0'; p++) {
        if(*p < '0' || *p > '9') return false;
    }
    char* end = nullptr;
    return strint_to_int64(text, &end, out, 10) == StrintParseNoError && *end == '\0';
}

// "#RRGGBBAA" (the first character may be any): the colour parser stops at the first character
// that is not a digit, so "#12zzzzzz" would read as 0x00000012; all eight are checked first.
bool parse_color(const cJSON* object, Color* out) {
    const char* text = nullptr;
    if(!optional_string(object, "color", &text)) return false;
    if(text == nullptr) {
        *out = color_hexa_to_rgb(kWhite);
        return true;
    }
    if(std::strlen(text) != 9) return false;
    for(size_t i = 1; i < 9; i++) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if(!hex) return false;
    }
    return color_parse_hexa_string(text, out);
}

// The file of an image or an animation: exactly one of "path" (a file the application uploaded,
// under its own folder) and "stock_path" (a built-in one: only the name after its last "/" counts).
VexoString* parse_file(const cJSON* object, const char* application_name, const char* stock_format) {
    const char* path = nullptr;
    const char* stock = nullptr;
    if(!optional_string(object, "path", &path) || !optional_string(object, "stock_path", &stock)) return nullptr;
    if((path == nullptr) == (stock == nullptr)) return nullptr;
    if(path != nullptr) {
        if(http_api_has_parent_segment(application_name) || http_api_has_parent_segment(path) || path[0] == '/') return nullptr;
        return vexo_string_alloc_printf("%s/%s/%s", kUserAssets, application_name, path);
    }
    const char* slash = std::strrchr(stock, '/');
    if(slash == nullptr) return nullptr;
    const char* name = slash + 1;
    // Only a file of the folder itself: never the folder, nor the one above it.
    if(name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return nullptr;
    return vexo_string_alloc_printf(stock_format, name);
}

bool parse_text(CanvasElement* element, const cJSON* object, const char*) {
    const char* text = required_string(object, "text");
    const char* font = required_string(object, "font");
    if(text == nullptr || font == nullptr) return false;
    const Name<const char*>* font_path = find_name(kFontNames, font);
    if(font_path == nullptr) return false;
    element->text.text_str = strdup(text);
    element->text.font_path = strdup(font_path->value);
    if(!parse_color(object, &element->text.color)) return false;

    double width = 0;
    bool has_width = false;
    if(!optional_number(object, "width", &width, &has_width)) return false;
    if(has_width && !(width >= DBL_EPSILON && width < kUnsignedLimit)) return false;
    element->text.width = static_cast<size_t>(width);

    double rate = 0;
    if(!optional_number(object, "scroll_rate", &rate)) return false;
    if(!(rate >= -DBL_EPSILON && rate < kUnsignedLimit)) return false;
    element->text.scroll_rate_cpm = rate > 0 ? static_cast<size_t>(rate) : 0;
    return true;
}

bool parse_image(CanvasElement* element, const cJSON* object, const char* application_name) {
    element->image.file_path = parse_file(object, application_name, kStockImages);
    return element->image.file_path != nullptr;
}

bool parse_animation(CanvasElement* element, const cJSON* object, const char* application_name) {
    element->anim_player.file_path = parse_file(object, application_name, kStockAnimations);
    if(element->anim_player.file_path == nullptr) return false;
    const char* section = nullptr;
    if(!optional_string(object, "section", &section)) return false;
    element->anim_player.section = vexo_string_alloc_set_str(section != nullptr ? section : kDefaultSection);
    bool loop = false;
    bool await_previous_end = false;
    if(!optional_bool(object, "loop", &loop) || !optional_bool(object, "await_previous_end", &await_previous_end)) {
        return false;
    }
    element->anim_player.flags = static_cast<AnimFilePlayFlag>((loop ? AnimFilePlayFlagLoop : 0) |
                                                               (await_previous_end ? AnimFilePlayFlagFinishCurrent : 0));
    return true;
}

bool parse_countdown(CanvasElement* element, const cJSON* object, const char*) {
    const char* timestamp = required_string(object, "timestamp");
    int64_t when = 0;
    if(timestamp == nullptr || !parse_time_text(timestamp, &when)) return false;
    element->countdown.timestamp = static_cast<time_t>(when);
    if(!parse_color(object, &element->countdown.color)) return false;
    const char* direction = required_string(object, "direction");
    const char* hours = required_string(object, "show_hours");
    if(direction == nullptr || hours == nullptr) return false;
    // A name outside its table is the first entry, not an error.
    const Name<CountdownDirection>* direction_entry = find_name(kDirectionNames, direction);
    const Name<CountdownShowHour>* hours_entry = find_name(kShowHoursNames, hours);
    element->countdown.direction = direction_entry != nullptr ? direction_entry->value : CountdownDirectionTimeLeft;
    element->countdown.hours = hours_entry != nullptr ? hours_entry->value : CountdownShowHourAlways;
    return true;
}

struct ElementParser {
    const char* name;
    CanvasElementType type;
    bool (*parse)(CanvasElement* element, const cJSON* object, const char* application_name);
};

constexpr ElementParser kElementParsers[] = {
    {"text", CanvasElementTypeText, parse_text},
    {"image", CanvasElementTypeImage, parse_image},
    {"animation", CanvasElementTypeAnimPlayer, parse_animation},
    {"countdown", CanvasElementTypeCountdown, parse_countdown},
};

// The members every element has, in the order they are read; the type's parser does the rest.
bool parse_common(CanvasElement* element, const cJSON* object, const char* application_name) {
    const char* id = required_string(object, "id");
    if(id == nullptr) return false;
    element->id = strdup(id);

    double timeout = 0;
    if(!optional_number(object, "timeout", &timeout)) return false;
    if(!(timeout < kUnsignedLimit)) return false;
    element->timeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;

    const char* until = nullptr;
    if(!optional_string(object, "display_until", &until)) return false;
    int64_t display_until = 0;
    if(until != nullptr && !parse_time_text(until, &display_until)) return false;
    element->display_until = display_until;

    for(const char* name : {"x", "y"}) {
        double value = 0;
        if(!optional_number(object, name, &value)) return false;
        const double whole = std::trunc(value);
        if(!(whole >= INT16_MIN && whole <= INT16_MAX)) return false;
        (name[0] == 'x' ? element->x : element->y) = static_cast<int16_t>(whole);
    }

    if(!optional_name(object, "align", kAlignNames, AlignDefault, &element->align) ||
       !optional_name(object, "display", kDisplayNames, GuiDisplayIdFront, &element->display)) {
        return false;
    }

    const char* type = required_string(object, "type");
    if(type == nullptr) return false;
    const ElementParser* parser = nullptr;
    for(const ElementParser& entry : kElementParsers) {
        if(std::strcmp(entry.name, type) == 0) parser = &entry;
    }
    if(parser == nullptr) return false;

    // Both limits at once would leave it open which one ends the element.
    if(element->timeout != 0 && element->display_until != 0) return false;

    // From here the element owns the strings of its type: clearing it frees them.
    element->type = parser->type;
    return parser->parse(element, object, application_name);
}

} // namespace

bool api_display_draw_parse_element(CanvasElementsArray* list, const cJSON* element, const char* application_name) {
    if(!cJSON_IsObject(element)) return false;
    CanvasElement parsed{};
    if(!parse_common(&parsed, element, application_name)) {
        canvas_element_clear(&parsed);
        return false;
    }
    canvas_elements_array_push_back_move(list, &parsed);
    return true;
}

const char* api_display_draw_parse(const cJSON* body, ApiDisplayDrawRequest* request) {
    const cJSON* name = cJSON_IsObject(body) ? member(body, "application_name") : nullptr;
    if(!cJSON_IsString(name)) return "Missing application_name";
    request->application_name = name->valuestring;

    // Judged on the number itself: a conversion of 1e300 to an integer would be undefined.
    double priority = kDefaultPriority;
    if(!optional_number(body, "priority", &priority)) return "Bad Request";
    if(!(priority >= 1)) return "Priority must be >= 1";
    if(!(priority < 101)) return "Priority must be <= 100";
    request->priority = static_cast<size_t>(priority);

    const cJSON* elements = member(body, "elements");
    if(!cJSON_IsArray(elements)) return "Missing or invalid elements array";
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, elements) {
        if(!api_display_draw_parse_element(request->elements, element, request->application_name)) return "Bad Request";
    }
    if(canvas_elements_array_size(request->elements) == 0) return "Elements array is empty";
    return nullptr;
}

bool api_display_draw_any_visible(const CanvasElementsArray* list, int64_t now) {
    for(size_t i = 0; i < canvas_elements_array_size(list); i++) {
        const int64_t until = canvas_elements_array_get(list, i)->display_until;
        if(until <= 0 || until > now) return true;
    }
    return false;
}
