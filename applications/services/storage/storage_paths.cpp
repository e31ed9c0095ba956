/*
 * Handles service paths purely as text and never touches the card. Alias resolution turns "/data"
 * and "/assets" paths into "/ext" ones, so it has to run before the partition lookup, which
 * answers ST_MAX for an unresolved "/data/x". The dot check works on any path, aliased or not.
 */
#include "storage_paths.h"

namespace {

constexpr std::string_view kExtPrefix = "/ext";
constexpr std::string_view kBkpPrefix = "/bkp";
constexpr std::string_view kDataAlias = "/data";
constexpr std::string_view kAssetsAlias = "/assets";
constexpr std::string_view kAppsData = "/ext/apps_data/";
constexpr std::string_view kAppsAssets = "/ext/apps_assets/";

// The alias names the whole first component, not a prefix of a longer name.
bool starts_with_component(std::string_view path, std::string_view alias) {
    return path.starts_with(alias) && (path.size() == alias.size() || path[alias.size()] == '/');
}

} // namespace

bool storage_path_has_dot_component(std::string_view path) {
    size_t start = 0;
    // The bound includes path.size() so that the empty piece after a final "/" is visited too; it
    // matches neither name. "/a/.." is cut into "", "a" and "..", and the last one gives true.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

StorageType storage_get_type_by_path(std::string_view path) {
    // Both prefixes are four bytes long, so one boundary test serves both: "/extra" has 'r' at
    // index 4 and is ST_MAX, while "/ext" ends there and passes.
    if (path.size() > kExtPrefix.size() && path[kExtPrefix.size()] != '/') {
        return ST_MAX;
    }
    const std::string_view head = path.substr(0, kExtPrefix.size());
    if (head == kExtPrefix) {
        return ST_EXT;
    }
    if (head == kBkpPrefix) {
        return ST_BKP;
    }
    return ST_MAX;
}

StorageAlias storage_path_resolve_alias(std::string& path, const char* appid) {
    if (starts_with_component(path, kDataAlias)) {
        // Only the alias is replaced, so the rest keeps its slash: "/data/x" with appid "foo"
        // becomes "/ext/apps_data/foo/x". `appid` must not be null.
        path.replace(0, kDataAlias.size(), std::string(kAppsData) + appid);
        return StorageAlias::Data;
    }
    if (starts_with_component(path, kAssetsAlias)) {
        path.replace(0, kAssetsAlias.size(), std::string(kAppsAssets) + appid);
        return StorageAlias::Assets;
    }
    return StorageAlias::None;
}

std::string storage_path_app_data_dir(const char* appid) {
    return std::string(kAppsData) + appid;
}
