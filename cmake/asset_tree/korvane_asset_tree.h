#pragma once

/* Where the build's asset tree lies, for tests and benchmarks that read it. A variable of one
 * small library rather than a definition on every compile line: the tree's absolute path would
 * otherwise make each of those compiles differ between two checkouts, and the compiler cache
 * could not share them. */
extern const char* const korvane_asset_tree_path;
#define KORVANE_ASSET_TREE korvane_asset_tree_path
