// Archiving: directory trees, single files and the records they are made of.

#include "tar_archive_private.h"

#include <toolbox/path.h>

#include <core/check.h>
#include <core/log.h>

#include <cstdlib>
#include <vector>

namespace {

using tar_records::Status;

constexpr const char* kTag = TAR_ARCHIVE_TAG;
constexpr size_t kCopyBlock = 16384;
constexpr uint16_t kNameLength = 256;

// Turns a records status into a bool, so callers can chain steps with && and the first one to fail
// stops the rest and is the one logged.
bool check(Status status, const char* what) {
    if(status != Status::Ok) {
        VEXO_LOG_E(kTag, "Cannot write '%s' to the archive: %s", what, tar_records::status_text(status));
        return false;
    }
    return true;
}

// Misuse stops in vexo_check instead of returning false: the archive has to be open, and open for
// writing. Each public function here calls this before it touches the stream.
void check_writable(TarArchive* archive) {
    vexo_check(archive != nullptr);
    vexo_check(archive->is_open && archive->writing);
}

// One listed directory entry. The name is a separately allocated string with no destructor behind
// it, so whoever holds the list has to free every name, as tar_archive_add_dir does at its end.
struct Entry {
    VexoString* name;
    bool is_directory;
    uint64_t size;
};

// The directory's entries, read before anything is archived so that no directory stays open
// while the tree below it is walked.
bool list_directory(Storage* storage, const char* path, std::vector<Entry>* entries) {
    File* dir = storage_file_alloc(storage);
    bool ok = storage_dir_open(dir, path);
    if(!ok) {
        VEXO_LOG_E(kTag, "Cannot open directory '%s': %s", path, storage_file_get_error_desc(dir));
    }
    char name[kNameLength];
    FileInfo info{};
    while(ok && storage_dir_read(dir, &info, name, sizeof(name))) {
        // Each entry needs a string of its own, because the next read overwrites the `name`
        // buffer.
        entries->push_back(Entry{vexo_string_alloc_set_str(name), file_info_is_dir(&info), info.size});
    }
    // The loop ends the same way at the end of the directory and on a read error. Only
    // FSE_NOT_EXIST means that everything was listed; any other error makes the list incomplete
    // and the call fail.
    if(ok && storage_file_get_error(dir) != FSE_NOT_EXIST) {
        VEXO_LOG_E(kTag, "Cannot read directory '%s': %s", path, storage_file_get_error_desc(dir));
        ok = false;
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    return ok;
}

} // namespace

// Archives the tree depth first and calls itself for each subdirectory. With the prefix "a", a
// subdirectory "b" holding "c" gives the records "a/b" and then "a/b/c"; with an empty prefix they
// are "b" and "b/c". The directory at the top gets no record of its own. The first failure ends
// the whole walk, and records already written stay in the archive.
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    check_writable(archive);
    vexo_check(fs_full_path != nullptr);
    vexo_check(path_prefix != nullptr);
    VEXO_LOG_I(kTag, "Backing up '%s', '%s'", fs_full_path, path_prefix);

    std::vector<Entry> entries;
    bool ok = list_directory(archive->storage, fs_full_path, &entries);
    VexoString* fs_path = vexo_string_alloc();
    VexoString* archive_name = vexo_string_alloc();
    for(const Entry& entry : entries) {
        // Leaves the loop instead of returning, because the names and both strings still have to
        // be freed below. This also covers a failed listing, which may have filled part of
        // `entries`.
        if(!ok) {
            break;
        }
        const char* name = vexo_string_get_cstr(entry.name);
        vexo_string_printf(fs_path, "%s/%s", fs_full_path, name);
        // Without this case an empty prefix would put a slash in front of the name and store
        // "/name".
        if(path_prefix[0] == '\0') {
            vexo_string_set_str(archive_name, name);
        } else {
            vexo_string_printf(archive_name, "%s/%s", path_prefix, name);
        }
        if(entry.is_directory) {
            // The directory's own record goes first, so it stands ahead of everything it contains.
            // If it fails, && keeps the walk from going down.
            ok = tar_archive_dir_add_element(archive, vexo_string_get_cstr(archive_name))
                 && tar_archive_add_dir(archive, vexo_string_get_cstr(fs_path), vexo_string_get_cstr(archive_name));
        } else if(storage_common_equivalent_path(archive->storage, vexo_string_get_cstr(fs_path), vexo_string_get_cstr(archive->path))) {
            // Reading the archive while this thread writes it would wait for ever.
            VEXO_LOG_W(kTag, "not archiving '%s': it is the archive itself", vexo_string_get_cstr(fs_path));
        } else if(entry.size > INT32_MAX) {
            // The size is passed on as int32_t, so 2147483647 bytes is the most a file can have. A
            // larger one fails the whole call, unlike the archive itself, which is skipped with
            // `ok` still true.
            VEXO_LOG_E(kTag, "'%s' is too large to archive", vexo_string_get_cstr(fs_path));
            ok = false;
        } else {
            ok = tar_archive_add_file(archive, vexo_string_get_cstr(fs_path), vexo_string_get_cstr(archive_name),
                                      static_cast<int32_t>(entry.size));
        }
    }
    for(const Entry& entry : entries) {
        vexo_string_free(entry.name);
    }
    vexo_string_free(fs_path);
    vexo_string_free(archive_name);
    return ok;
}

// The source is opened before the header is written, so a file that cannot be opened leaves no
// record behind. Exactly `file_size` bytes are copied: a file that has grown since it was listed
// is cut there, and one that has shrunk fails after its header is already in the archive.
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size) {
    check_writable(archive);
    vexo_check(fs_file_path != nullptr);
    vexo_check(archive_fname != nullptr);
    File* in = storage_file_alloc(archive->storage);
    FS_Error error = FSE_OK;
    if(!tar_archive_open_file_retrying(in, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING, &error)) {
        VEXO_LOG_E(kTag, "Cannot open '%s' for reading: %s", fs_file_path, storage_error_get_desc(error));
        storage_file_free(in);
        return false;
    }
    bool ok = tar_archive_file_add_header(archive, archive_fname, file_size);
    if(ok && file_size > 0) {
        // The buffer is no larger than the file, so 100 bytes take a buffer of 100. A file of
        // 40000 bytes goes through in chunks of 16384, 16384 and 7232.
        const size_t block = static_cast<size_t>(file_size) < kCopyBlock ? static_cast<size_t>(file_size) : kCopyBlock;
        auto* buffer = static_cast<uint8_t*>(std::malloc(block));
        for(size_t left = static_cast<size_t>(file_size); ok && left > 0;) {
            const size_t chunk = left < block ? left : block;
            // A short read is an error because the header has already promised the full size.
            if(storage_file_read(in, buffer, chunk) != chunk) {
                VEXO_LOG_E(kTag, "Cannot read '%s': %s", fs_file_path, storage_file_get_error_desc(in));
                ok = false;
                break;
            }
            ok = tar_archive_file_add_data_block(archive, buffer, static_cast<int32_t>(chunk));
            left -= chunk;
        }
        std::free(buffer);
    }
    // The entry is closed only when all its data went in; after a failure it stays unfinished.
    ok = ok && tar_archive_file_finalize(archive);
    storage_file_close(in);
    storage_file_free(in);
    return ok;
}

// A directory has no data, so its header with size 0 and the end of its entry are written
// together. The caller must not call tar_archive_file_finalize for it.
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    check_writable(archive);
    vexo_check(dirpath != nullptr);
    return check(tar_records::write_header(&archive->tar, dirpath, 0, tar_records::kTypeDirectory), dirpath)
           && check(tar_records::finish_entry(&archive->tar), dirpath);
}

// Starts an entry that the caller completes: this header, then data blocks adding up to
// `data_len`, then tar_archive_file_finalize. A negative length returns false before anything is
// written.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len) {
    check_writable(archive);
    vexo_check(path != nullptr);
    if(data_len < 0) {
        return false;
    }
    return check(tar_records::write_header(&archive->tar, path, static_cast<uint64_t>(data_len), tar_records::kTypeFile), path);
}

// May be called repeatedly for one entry. A null `block` is accepted only together with a length
// of 0.
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* block, int32_t len) {
    check_writable(archive);
    vexo_check(block != nullptr || len == 0);
    if(len < 0) {
        return false;
    }
    return check(tar_records::write_data(&archive->tar, block, static_cast<uint32_t>(len)), "data");
}

bool tar_archive_file_finalize(TarArchive* archive) {
    check_writable(archive);
    return check(tar_records::finish_entry(&archive->tar), "the end of an entry");
}

// Ends the archive as a whole, so it belongs after the last entry has been finished.
bool tar_archive_finalize(TarArchive* archive) {
    check_writable(archive);
    return check(tar_records::finalize(&archive->tar), "the end of the archive");
}
