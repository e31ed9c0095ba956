/*
 * Gives the services one private folder and whole-file reads and writes in it, plus random bytes
 * from the kernel.
 */
#include "coprocessor_folder.h"

#include "board_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coprocessor {

std::string open_folder(const std::string& board_dir) {
    const std::string folder = board_dir + "/coprocessor";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        board_log("coprocessor: cannot create %s: %s", folder.c_str(), std::strerror(errno));
        return {};
    }
    struct stat info {};
    // An existing folder passes the mkdir test, so its type is checked here. lstat does not follow
    // links, so a symbolic link is refused even when it leads to a folder.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        board_log("coprocessor: %s is not a folder", folder.c_str());
        return {};
    }
    return folder;
}

// An empty file gives an empty vector, which is different from nothing.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool replace_file(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // overwrites the X characters in this string.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        board_log("coprocessor: cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        // A write may take only part: after 600 of 1000 bytes, the next call offers the remaining
        // 400.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // close comes first in the expression so that the descriptor is closed after a failed write
    // too.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        board_log("coprocessor: cannot write %s: %s", path.c_str(), std::strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    // getrandom may return fewer bytes than asked, or be interrupted, so the loop goes on until
    // the span is full.
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
}

} // namespace coprocessor
