#pragma once

// A working stand-in for the storage client over a host folder, for the toolbox's tests: one
// thread, no service, answers at once. "/ext/..." and "/bkp/..." live in <root>/ext and
// <root>/bkp; "/data/..." is the calling thread's "/ext/apps_data/<appid>/...". Directory listings are sorted by name. It keeps the card's open rules (many
// readers or one writer per path; an open directory excludes every other open of its path),
// but where the service would make an opener wait, it records a test failure and refuses with
// FSE_ALREADY_OPEN: in a single thread that wait would never end.

#include <storage.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Creates <root>/ext and <root>/bkp; the caller removes `root` afterwards.
Storage* fake_storage_alloc(const std::string& root);
void fake_storage_free(Storage* storage);

// The host path of a card path.
std::string fake_storage_host_path(Storage* storage, const std::string& path);

// Writes accept this many more bytes in total, then come back short with FSE_OK, as on a full
// card. SIZE_MAX (the default) means no limit.
void fake_storage_set_write_budget(Storage* storage, size_t bytes);

// Runs with the card path just before each storage_common_mkdir creates it, to stand for another
// writer that gets there first.
void fake_storage_set_before_mkdir(Storage* storage, std::function<void(const std::string&)> hook);

// Every path storage_common_mkdir was asked for, in order.
const std::vector<std::string>& fake_storage_mkdir_log(Storage* storage);

// Opens of handles still open, to catch leaks.
size_t fake_storage_open_count(Storage* storage);
