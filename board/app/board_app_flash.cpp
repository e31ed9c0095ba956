// The microcontroller's flash on the host: an executable file in the board folder, programmed
// from --firmware at board start as a probe would, and the "flash" command that shows it.

#include "board_app_private.h"

#include "board_log.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace board_app {

namespace {

// In one read of the file's size: element by element, a firmware image of tens of megabytes
// held the board's loop for seconds in a sanitizer build, long enough for the firmware's card
// and sensors to time out.
bool read_file(const std::string& path, std::vector<char>* data) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if(!in) {
        return false;
    }
    const std::streamoff size = in.tellg();
    if(size < 0) {
        return false;
    }
    data->resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(data->data(), size));
}

std::string sha256_text(const std::vector<char>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    char hex[3];
    for(unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

void describe(cJSON* reply, const char* name, const std::string& path) {
    std::vector<char> data;
    cJSON* item = cJSON_AddObjectToObject(reply, name);
    if(!read_file(path, &data)) {
        cJSON_AddNullToObject(item, "size");
        return;
    }
    cJSON_AddNumberToObject(item, "size", static_cast<double>(data.size()));
    cJSON_AddStringToObject(item, "sha256", sha256_text(data).c_str());
}

bool flash(const cJSON*, cJSON* reply, void* context) {
    auto* board = static_cast<Board*>(context);
    cJSON_AddStringToObject(reply, "path", board->flash.c_str());
    describe(reply, "flash", board->flash);
    // The image the running process was started from, even when the flash has been replaced
    // since (a swap renames a new file over it).
    const pid_t pid = board_launcher_pid(board->launcher);
    if(pid != 0) {
        describe(reply, "running", "/proc/" + std::to_string(pid) + "/exe");
    } else {
        cJSON_AddNullToObject(reply, "running");
    }
    return true;
}

} // namespace

std::string prepare_flash(const std::string& dir, const char* firmware, const char* blank_firmware) {
    const std::string flash = dir + "/" BOARD_APP_FLASH_FILE;
    struct stat held {};
    const bool blank = stat(flash.c_str(), &held) != 0 || held.st_size == 0;
    if(firmware == nullptr && !blank) {
        board_log("flash kept (%lld bytes)", static_cast<long long>(held.st_size));
        return flash;
    }
    const char* image_path = firmware != nullptr ? firmware : blank_firmware;
    if(image_path == nullptr) {
        board_log("the flash is blank and no firmware was given");
        return flash;
    }
    std::vector<char> image;
    bool written = read_file(image_path, &image);
    std::vector<char> present;
    if(written && !blank && static_cast<size_t>(held.st_size) == image.size() && read_file(flash, &present)
       && present == image) {
        // Writing tens of megabytes on every start for nothing would only wear the host's disk.
        board_log("flash already holds %s", image_path);
        return flash;
    }
    const std::string temporary = flash + ".tmp";
    if(written) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        out.close();
        written = out.good();
    }
    // Whole or not at all: a board stopped half-way leaves the flash it had.
    if(!written || chmod(temporary.c_str(), 0755) != 0 || std::rename(temporary.c_str(), flash.c_str()) != 0) {
        board_log("cannot program the flash from %s: %s", image_path, std::strerror(errno));
        std::remove(temporary.c_str());
        return image_path;
    }
    board_log("flash programmed from %s (%zu bytes)", image_path, image.size());
    return flash;
}

void add_flash_command(Board& board) {
    const BoardControlCommand row = {"flash", "",
                                     "size and SHA-256 of the flash and of the image the running firmware started from",
                                     flash, &board};
    board_control_add_command(board.control, &row);
}

} // namespace board_app
