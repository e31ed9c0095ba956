// Elements and their arrays: every element owns its strings, so a request can carry copies that
// outlive the caller's array.

#include "canvas_app.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Copies, stores and frees elements so that each element in an array owns its strings alone.
// canvas_element_clone makes an independent copy, canvas_elements_array_push_back_move hands an
// element over to an array, and canvas_elements_array_free clears the items before the array
// itself. The type field selects the union member to copy or free, so it must match the contents.
// Null strings inside an element are accepted and stay null.
struct CanvasElementsArray {
    std::vector<CanvasElement> items;
};

namespace {

char* copy_cstr(const char* text) {
    return text == nullptr ? nullptr : strdup(text);
}

VexoString* copy_string(const VexoString* string) {
    return string == nullptr ? nullptr : vexo_string_alloc_set(string);
}

void free_string(VexoString* string) {
    if (string != nullptr) vexo_string_free(string);
}

} // namespace

extern "C" void canvas_element_clone(CanvasElement* dst, const CanvasElement* src) {
    vexo_check(dst != nullptr && src != nullptr);
    *dst = *src;
    // After the plain assignment both elements share their pointers. Those that are owned must be
    // replaced, or clearing both would free them twice; a new owned member needs a line here and
    // in canvas_element_clear.
    dst->id = copy_cstr(src->id);
    switch (src->type) {
    case CanvasElementTypeImage:
        dst->image.file_path = copy_string(src->image.file_path);
        break;
    case CanvasElementTypeAnimPlayer:
        dst->anim_player.file_path = copy_string(src->anim_player.file_path);
        dst->anim_player.section = copy_string(src->anim_player.section);
        break;
    case CanvasElementTypeText:
        dst->text.text_str = copy_cstr(src->text.text_str);
        dst->text.font_path = copy_cstr(src->text.font_path);
        break;
    case CanvasElementTypeCountdown:
        break;
    }
}

// The final zeroing makes a second clear harmless, as it then meets null pointers.
extern "C" void canvas_element_clear(CanvasElement* element) {
    vexo_check(element != nullptr);
    free(element->id);
    switch (element->type) {
    case CanvasElementTypeImage:
        free_string(element->image.file_path);
        break;
    case CanvasElementTypeAnimPlayer:
        free_string(element->anim_player.file_path);
        free_string(element->anim_player.section);
        break;
    case CanvasElementTypeText:
        free(element->text.text_str);
        free(element->text.font_path);
        break;
    case CanvasElementTypeCountdown:
        break;
    }
    *element = CanvasElement{};
}

extern "C" CanvasElementsArray* canvas_elements_array_alloc(void) {
    return new CanvasElementsArray{};
}

extern "C" void canvas_elements_array_free(CanvasElementsArray* array) {
    vexo_check(array != nullptr);
    for (CanvasElement& element : array->items) canvas_element_clear(&element);
    delete array;
}

extern "C" void canvas_elements_array_push_back_move(CanvasElementsArray* array, CanvasElement* element) {
    vexo_check(array != nullptr && element != nullptr);
    // Copies the pointers, not the strings; zeroing the source leaves the array as their one
    // owner.
    array->items.push_back(*element);
    *element = CanvasElement{};
}

extern "C" size_t canvas_elements_array_size(const CanvasElementsArray* array) {
    vexo_check(array != nullptr);
    return array->items.size();
}

// The pointer holds until the next push, which may move the items, or until the array is freed.
extern "C" const CanvasElement* canvas_elements_array_get(const CanvasElementsArray* array, size_t index) {
    vexo_check(array != nullptr && index < array->items.size());
    return &array->items[index];
}
