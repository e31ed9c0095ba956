/*
 * Splits the argument text into a display and a path, testing "back:" first because the general
 * colon rule would match it too.
 */
#include "animation_player_args.h"

#include <cstring>

namespace animation_player {

Target parse_args(const char* args) {
    const std::string text = args == nullptr ? "" : args;
    constexpr const char* kBack = "back:";
    if (text.rfind(kBack, 0) == 0) {
        return {GuiDisplayIdBack, text.substr(std::strlen(kBack))};
    }
    const size_t colon = text.find(':');
    return {GuiDisplayIdFront, colon == std::string::npos ? text : text.substr(colon + 1)};
}

} // namespace animation_player
