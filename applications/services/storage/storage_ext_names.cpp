#include "storage_ext_private.h"

#include <cstring>
#include <strings.h>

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

// Calls `visit(component)` for each non-empty component of `path`; stops at the first false.
template <typename Visit>
bool for_each_component(std::string_view path, Visit visit) {
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        start = end + 1;
        if (!component.empty() && !visit(component)) {
            return false;
        }
    }
    return true;
}

// The directory `dir` as a listing of its own, apart from any other reader of it.
DIR* listing_of(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
    }
    return listing;
}

// The host name of `name` in `dir`, found without regard to ASCII letter case.
bool find_entry(int dir, const std::string& name, std::string* host_name) {
    if (card_kind_at(dir, name.c_str()) != CardKind::Missing) {
        *host_name = name;
        return true;
    }
    DIR* listing = listing_of(dir);
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && card_name_valid(entry->d_name)) {
            *host_name = entry->d_name;
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

} // namespace

void CardFd::reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

CardKind card_kind_at(int dir, const char* name, struct stat* info) {
    struct stat local {};
    struct stat* out = info != nullptr ? info : &local;
    if (fstatat(dir, name, out, AT_SYMLINK_NOFOLLOW) != 0) {
        return CardKind::Missing;
    }
    if (S_ISLNK(out->st_mode)) {
        return CardKind::Link;
    }
    if (S_ISDIR(out->st_mode)) {
        return CardKind::Dir;
    }
    return S_ISREG(out->st_mode) ? CardKind::File : CardKind::Special;
}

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

bool card_path_canonical(std::string_view path, std::string* out) {
    out->clear();
    std::string name;
    return for_each_component(path, [&](std::string_view component) {
        if (!normalise(component, &name)) {
            return false;
        }
        out->push_back('/');
        for (char c : name) {
            out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        return true;
    });
}

FRESULT card_path_resolve(int root, std::string_view path, CardPath* out) {
    *out = CardPath{};
    out->trailing_slash = !path.empty() && path.back() == '/';
    // The directory the next component is looked up in; the root stays the caller's.
    CardFd current;
    std::string name;
    std::string host_name;
    bool any = false;
    FRESULT result = FR_OK;
    for_each_component(path, [&](std::string_view component) {
        if (!normalise(component, &name)) {
            result = FR_INVALID_NAME;
            return false;
        }
        if (any) {
            // The previous component is a parent: it must be a real directory, and it is entered
            // without following a link that may have taken its place since it was looked at.
            const int fd = out->exists && out->is_dir
                               ? openat(out->parent.get(), out->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : -1;
            if (fd < 0) {
                result = FR_NO_PATH;
                return false;
            }
            current.reset(fd);
        } else {
            current.reset(fcntl(root, F_DUPFD_CLOEXEC, 0));
            if (!current) {
                result = FR_DISK_ERR;
                return false;
            }
        }
        any = true;
        out->exists = find_entry(current.get(), name, &host_name);
        out->name = out->exists ? host_name : name;
        const CardKind kind = out->exists ? card_kind_at(current.get(), out->name.c_str()) : CardKind::Missing;
        out->exists = kind != CardKind::Missing;
        out->is_dir = kind == CardKind::Dir;
        out->is_link = kind == CardKind::Link;
        out->is_special = kind == CardKind::Special;
        out->parent = std::move(current);
        return true;
    });
    if (result != FR_OK) {
        out->parent.reset();
        return result;
    }
    if (!any) {
        out->exists = true;
        out->is_dir = true;
        out->is_root = true;
    }
    return FR_OK;
}
