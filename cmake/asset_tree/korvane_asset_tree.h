#pragma once

/* Where the build's asset tree lies, for tests and benchmarks that read it: KORVANE_ASSET_TREE,
 * one of the paths of <korvane_paths.h>, given by korvane_use_asset_tree(). */
#include "korvane_paths.h"
