// The network settings from the environment, each read once: a service that asks twice, or two
// services that ask, always get the same answer.

#include "network.h"

#include <core/log.h>
#include <toolbox/strint.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "Network";
constexpr const char* kModeVariable = "KORVANE_NETWORK";
constexpr const char* kHttpPortVariable = "KORVANE_HTTP_PORT";
constexpr uint16_t kDefaultHttpPort = 80;

NetworkMode read_mode() {
    const char* text = std::getenv(kModeVariable);
    // Unset and empty both mean the default and log nothing; the comparison is exact, so "Lab"
    // falls through to the error.
    if(text == nullptr || text[0] == '\0' || std::strcmp(text, "flat") == 0) return NetworkModeFlat;
    if(std::strcmp(text, "lab") == 0) return NetworkModeLab;
    VEXO_LOG_E(kTag, "%s=\"%s\" is neither flat nor lab: flat", kModeVariable, text);
    return NetworkModeFlat;
}

uint16_t read_http_port() {
    const char* text = std::getenv(kHttpPortVariable);
    if(text == nullptr || text[0] == '\0') return kDefaultHttpPort;
    uint32_t port = 0;
    char* end = nullptr;
    // The port is parsed into 32 bits so that 65536 is seen as too large instead of wrapping to 0,
    // and the check of `end` refuses trailing text such as "80x".
    if(strint_to_uint32(text, &end, &port, 10) != StrintParseNoError || *end != '\0' || port == 0 || port > 65535) {
        VEXO_LOG_E(kTag, "%s=\"%s\" is not a port (1 to 65535): %u", kHttpPortVariable, text, kDefaultHttpPort);
        return kDefaultHttpPort;
    }
    return static_cast<uint16_t>(port);
}

} // namespace

extern "C" NetworkMode network_get_mode(void) {
    // A function's static is initialised once even when threads race for it, so a later change of
    // the environment has no effect.
    static const NetworkMode mode = read_mode();
    return mode;
}

extern "C" uint16_t network_get_http_port(void) {
    static const uint16_t port = read_http_port();
    return port;
}
