#pragma once

// Path rules of the service, free of any state: which partition a path belongs to, the
// application aliases, and the components that are never allowed.

#include "storage_private.h"

#include <string>
#include <string_view>

enum class StorageAlias {
    None,
    Data,
    Assets,
};

// True when a component of `path` is "." or "..": such paths are refused before anything else,
// so no alias or partition prefix can be escaped.
bool storage_path_has_dot_component(std::string_view path);

// "/ext" and "/ext/..." are ST_EXT, "/bkp" and "/bkp/..." ST_BKP (case-sensitive), anything else
// ST_MAX.
StorageType storage_get_type_by_path(std::string_view path);

// Rewrites "/data" or "/data/..." to "/ext/apps_data/<appid>..." and "/assets" or "/assets/..."
// to "/ext/apps_assets/<appid>..."; other paths (also "/database") stay. Returns which alias
// applied.
StorageAlias storage_path_resolve_alias(std::string& path, const char* appid);

// "/ext/apps_data/<appid>": the folder that "/data" names for `appid`.
std::string storage_path_app_data_dir(const char* appid);
