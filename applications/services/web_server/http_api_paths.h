#pragma once

// Paths that outside text names under a folder of the card.

// True when one of the '/'-separated segments of `path` is "..": the path would leave the folder
// it is put under.
bool http_api_has_parent_segment(const char* path);
