/*
 * Mirrors an asset tree onto a card folder. board_assets_install checks both folders and hands
 * them to install_folder, which walks the tree recursively, lets on_card pick each entry's
 * destination, compares contents and passes new or differing files to write_atomically. One report
 * is shared by reference through the whole recursion, so an entry that fails is counted and the
 * walk goes on.
 */
#include "board_assets.h"

#include "board_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sizes are compared first because this form of std::equal reads as many characters from `b` as
// `a` has. The lambda takes unsigned char since std::tolower is undefined for the negative values
// a plain char can hold.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// The entry of `folder` that the card takes for `name`: an existing one in any letter case, or
// the name as it stands.
fs::path on_card(const fs::path& folder, const std::string& name) {
    // With an error code, a folder that cannot be listed gives an empty loop instead of an
    // exception, and the name as it stands is returned.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (same_name(entry.path().filename().string(), name)) {
            return entry.path();
        }
    }
    return folder / name;
}

std::vector<char> content(const fs::path& path, bool* readable) {
    std::ifstream stream(path, std::ios::binary);
    *readable = static_cast<bool>(stream);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool write_atomically(const fs::path& target, const std::vector<char>& bytes) {
    // The temporary is placed beside the target so that the rename stays within one folder:
    // "a.font" is written as ".assets_a.font.tmp". The inner block closes the stream before the
    // rename.
    const fs::path temporary = target.parent_path() / (".assets_" + target.filename().string() + ".tmp");
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream.good()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

void install_folder(const fs::path& source, const fs::path& target, BoardAssetsReport& report) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(source, error)) {
        entries.push_back(entry);
    }
    // A stable order keeps the board's log the same from start to start.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const fs::path destination = on_card(target, name);
        if (entry.is_directory()) {
            // A plain file standing under the folder's name makes this fail too; the whole subtree
            // is then skipped and counts as one failure.
            if (!fs::is_directory(destination) && !fs::create_directory(destination, error)) {
                board_log("assets: cannot make folder %s", destination.c_str());
                report.failed++;
                continue;
            }
            install_folder(entry.path(), destination, report);
            continue;
        }
        if (!entry.is_regular_file()) {
            continue;
        }
        bool readable = false;
        const std::vector<char> bytes = content(entry.path(), &readable);
        if (!readable) {
            board_log("assets: cannot read %s", entry.path().c_str());
            report.failed++;
            continue;
        }
        const bool exists = fs::is_regular_file(destination);
        if (exists) {
            bool present = false;
            // The comparison must come first, as the call sets `present`. An unreadable file
            // yields no bytes and would otherwise pass as equal to an empty asset.
            if (content(destination, &present) == bytes && present) {
                report.unchanged++;
                continue;
            }
        } else if (fs::exists(destination)) {
            board_log("assets: %s is in the way of a file", destination.c_str());
            report.failed++;
            continue;
        }
        if (!write_atomically(destination, bytes)) {
            board_log("assets: cannot write %s", destination.c_str());
            report.failed++;
            continue;
        }
        (exists ? report.replaced : report.copied)++;
    }
}

} // namespace

extern "C" bool board_assets_install(const char* tree, const char* card_ext, BoardAssetsReport* report) {
    BoardAssetsReport counts{};
    std::error_code error;
    const bool usable = fs::is_directory(tree, error) && fs::is_directory(card_ext, error);
    if (usable) {
        install_folder(tree, card_ext, counts);
    }
    if (report != nullptr) {
        *report = counts;
    }
    // An unusable folder leaves every count at zero, so `failed` alone would look like success.
    return usable && counts.failed == 0;
}
