#include "device_name.h"

#include <core/check.h>

#include <cstring>
#include <string_view>

namespace {

// In the order users of the name have always been told about them.
constexpr std::string_view kMarks = " !()-_=+;:,.?'|@#$%^&*[]{}/\\\"<>";
static_assert(kMarks.size() == 31);

// Not isalnum: the C library's answer for bytes above 0x7F depends on the locale.
bool is_allowed(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || kMarks.find(character) != std::string_view::npos;
}

} // namespace

extern "C" DeviceNameError device_name_validate(const char* name) {
    vexo_check(name != nullptr);
    const size_t length = strnlen(name, DEVICE_NAME_MAX_LENGTH + 1);
    if (length == 0) {
        return DeviceNameErrorEmpty;
    }
    if (length > DEVICE_NAME_MAX_LENGTH) {
        return DeviceNameErrorTooLong;
    }
    bool only_spaces = true;
    for (size_t i = 0; i < length; i++) {
        if (!is_allowed(name[i])) {
            return DeviceNameErrorIllegalChar;
        }
        only_spaces = only_spaces && name[i] == ' ';
    }
    return only_spaces ? DeviceNameErrorOnlySpaces : DeviceNameErrorNone;
}
