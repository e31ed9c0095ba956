#include "storage_ext_private.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr std::string_view kForbidden = "\"*:<>?\\|";

bool forbidden_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos;
}

// The stored form of a component: trailing dots and spaces are not part of a name on the card.
bool normalise(std::string_view component, std::string* name) {
    if (component == "." || component == "..") {
        return false;
    }
    size_t end = component.size();
    while (end > 0 && (component[end - 1] == '.' || component[end - 1] == ' ')) {
        end--;
    }
    *name = std::string(component.substr(0, end));
    return card_name_valid(*name);
}

enum class Kind { Missing, File, Dir, Link };

Kind kind_of(const std::string& host) {
    struct stat info {};
    if (lstat(host.c_str(), &info) != 0) {
        return Kind::Missing;
    }
    if (S_ISLNK(info.st_mode)) {
        return Kind::Link;
    }
    return S_ISDIR(info.st_mode) ? Kind::Dir : Kind::File;
}

// The host name of `name` in `dir`, found without regard to ASCII letter case.
bool find_entry(const std::string& dir, const std::string& name, std::string* host_name) {
    if (kind_of(dir + "/" + name) != Kind::Missing) {
        *host_name = name;
        return true;
    }
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(handle)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && card_name_valid(entry->d_name)) {
            *host_name = entry->d_name;
            found = true;
            break;
        }
    }
    closedir(handle);
    return found;
}

} // namespace

bool card_name_valid(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == ".." || name.back() == '.' ||
        name.back() == ' ') {
        return false;
    }
    for (char c : name) {
        if (forbidden_char(c)) {
            return false;
        }
    }
    return true;
}

FRESULT card_path_resolve(const std::string& root, std::string_view path, CardPath* out) {
    *out = CardPath{};
    std::string current = root;
    std::string name;
    std::string host_name;
    bool any = false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) {
            continue;
        }
        if (!normalise(component, &name)) {
            return FR_INVALID_NAME;
        }
        if (any) {
            // The previous component is a parent: it must be a real directory.
            if (!out->exists || !out->is_dir) {
                return FR_NO_PATH;
            }
            current = out->host;
        }
        any = true;
        out->exists = find_entry(current, name, &host_name);
        out->host = current + "/" + (out->exists ? host_name : name);
        const Kind kind = out->exists ? kind_of(out->host) : Kind::Missing;
        out->is_dir = kind == Kind::Dir;
        out->is_link = kind == Kind::Link;
    }
    if (!any) {
        out->host = root;
        out->exists = true;
        out->is_dir = true;
        out->is_root = true;
    }
    return FR_OK;
}
