#include "board_assets.h"

#include "board_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The entry of `folder` whose name equals `name` but for letter case, else `folder`/`name`.
fs::path on_card(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for(const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if(strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) {
            return entry.path();
        }
    }
    return folder / name;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if(fs::file_size(a, error) != fs::file_size(b, error) || error) {
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second));
}

// Through a temporary file, so the firmware never meets half an asset.
bool copy_asset(const fs::path& from, const fs::path& to) {
    const fs::path temporary = to.parent_path() / (".asset_" + to.filename().string() + ".tmp");
    std::error_code error;
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if(!error) {
        fs::rename(temporary, to, error);
    }
    if(error) {
        fs::remove(temporary);
        board_log("assets: cannot copy %s: %s", to.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool install(const fs::path& source, const fs::path& target) {
    bool ok = true;
    std::error_code error;
    for(const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
        const fs::path destination = on_card(target, entry.path().filename().string());
        const fs::file_status status = fs::symlink_status(destination);
        if(fs::is_symlink(status)) {
            board_log("assets: %s is a link on the card; left alone", destination.c_str());
            ok = false;
        } else if(entry.is_directory()) {
            if(!fs::exists(status) && !fs::create_directory(destination, error)) {
                board_log("assets: cannot create %s: %s", destination.c_str(), error.message().c_str());
                ok = false;
                continue;
            }
            ok = install(entry.path(), destination) && ok;
        } else if(fs::is_directory(status)) {
            board_log("assets: %s is a folder on the card; left alone", destination.c_str());
            ok = false;
        } else if(!fs::exists(status) || !same_bytes(entry.path(), destination)) {
            ok = copy_asset(entry.path(), destination) && ok;
        }
    }
    return ok;
}

} // namespace

extern "C" bool board_assets_install(const char* assets_dir, const char* card_ext_dir) {
    std::error_code error;
    if(!fs::is_directory(assets_dir, error)) {
        return true;
    }
    if(!fs::is_directory(card_ext_dir, error)) {
        board_log("assets: no card folder %s", card_ext_dir);
        return false;
    }
    return install(assets_dir, card_ext_dir);
}
