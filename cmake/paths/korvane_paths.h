#pragma once

// Paths of the checkout and of its build that tests, benchmarks and the board name. Each is a
// macro of the same name, given by korvane_path_define() to the targets that use it, that stands
// for one of these strings; the build writes the string into a small file of its own. On a
// compile's command line the path would differ from one checkout to the next, and no checkout's
// compiles could come from the compiler cache that another filled.

#ifdef __cplusplus
extern "C" {
#endif

extern const char korvane_path_CRASH_GOLDEN_DIR[];
extern const char korvane_path_KORVANE_ASSET_TREE[];
extern const char korvane_path_KORVANE_BOARD[];
extern const char korvane_path_KORVANE_BRIDGE_SERVER[];
extern const char korvane_path_KORVANE_COMMIT_TEXT_FILE[];
extern const char korvane_path_KORVANE_CTL[];
extern const char korvane_path_KORVANE_DEFAULT_ASSETS[];
extern const char korvane_path_KORVANE_DEFAULT_FIRMWARE[];
extern const char korvane_path_KORVANE_ENCODING_GOLDEN_DIR[];
extern const char korvane_path_KORVANE_FETCH_SERVER[];
extern const char korvane_path_KORVANE_FIRMWARE[];
extern const char korvane_path_KORVANE_FIRMWARE_IMAGE[];
extern const char korvane_path_KORVANE_UPDATE_BUNDLE[];
extern const char korvane_path_LV_REFERENCE_DIR[];
extern const char korvane_path_POWER_REBOOT_PROBE[];
extern const char korvane_path_SETTINGS_REWRITER[];
extern const char korvane_path_STARTUP_PROBE_IMAGE[];
extern const char korvane_path_TLS_PEER_SERVER[];
extern const char korvane_path_VEXO_HAL_PROBE[];
extern const char korvane_path_WIFI_LAB_SCRIPT[];

#ifdef __cplusplus
}
#endif
