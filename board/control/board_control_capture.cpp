/*
 * Lets a command handler save a file under a name taken from the request. The name is checked
 * first, then the caller's `write` fills a temporary file that is renamed over the target, so a
 * failed write leaves an earlier capture intact.
 */
#include "board_control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ignores case in `text` only, so `end` must be lower case. "A.PNG" matches ".png", but ".png"
// alone does not, having nothing before the extension.
bool ends_with(const std::string& text, const std::string& end) {
    if (text.size() <= end.size()) {
        return false;
    }
    for (size_t i = 0; i < end.size(); ++i) {
        const char a = text[text.size() - end.size() + i];
        if ((a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) != end[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

bool board_control_capture(cJSON* reply, const char* dir, const char* name, const char* default_name,
    const char* extension, bool (*write)(const char* path, void* context), void* context, char* path, size_t path_size) {
    const std::string file = name != nullptr ? name : default_name;
    if (file.find('/') != std::string::npos || file[0] == '.' || !ends_with(file, extension)) {
        return board_control_fail(reply, "\"file\" must be a plain file name ending in %s", extension);
    }
    const std::string target = std::string(dir) + "/" + file;
    // Created in the target's own folder because rename cannot cross file systems.
    std::string temporary = std::string(dir) + "/.capture-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return board_control_fail(reply, "cannot write in %s: %s", dir, std::strerror(errno));
    }
    // mkstemp keeps the file to its owner; a capture is for anyone who may read the folder.
    fchmod(fd, 0644);
    close(fd);
    if (!write(temporary.c_str(), context)) {
        unlink(temporary.c_str());
        return board_control_fail(reply, "cannot write %s", target.c_str());
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        unlink(temporary.c_str());
        return board_control_fail(reply, "cannot write %s: %s", target.c_str(), std::strerror(error));
    }
    std::snprintf(path, path_size, "%s", target.c_str());
    return true;
}

} // extern "C"
