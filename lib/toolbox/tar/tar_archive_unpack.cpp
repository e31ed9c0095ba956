// Unpacking: every entry the filter lets through, into the destination and nowhere else.

#include "tar_archive_private.h"

#include "compress_private.h"

#include <toolbox/path.h>

#include <core/check.h>
#include <core/log.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using tar_records::Status;

constexpr const char* kTag = TAR_ARCHIVE_TAG;
constexpr size_t kCopyBlock = 16384;

enum class NameCheck {
    Ok,
    // A ".." component: the entry would leave the destination.
    Leaves,
    // Nothing left once "." and empty components are dropped ("/", "./").
    Empty,
};

// Rewrites `name` without empty and "." components (archives made with "-C dir ." name their
// entries "./...", which the card refuses), and tells whether a ".." component is there.
NameCheck clean_name(VexoString* name) {
    // The result is built in a second string because `text` points into `name` while it is being
    // read. "./a//b" becomes "a/b": the "." and the empty component are dropped.
    VexoString* clean = vexo_string_alloc();
    const char* text = vexo_string_get_cstr(name);
    bool leaves = false;
    while(*text != '\0') {
        const char* slash = std::strchr(text, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - text) : std::strlen(text);
        if(length == 2 && text[0] == '.' && text[1] == '.') {
            // A ".." is not resolved against the component before it, so "a/../b" counts as
            // leaving too, although it would end up inside the destination.
            leaves = true;
        } else if(length > 0 && !(length == 1 && text[0] == '.')) {
            // The slash goes only between components that are kept, so a leading one disappears
            // and "/etc/x" turns into the relative "etc/x".
            if(!vexo_string_empty(clean)) {
                vexo_string_push_back(clean, '/');
            }
            for(size_t i = 0; i < length; i++) {
                vexo_string_push_back(clean, text[i]);
            }
        }
        // Steps over the component and its slash; with no slash left it lands on the terminator
        // and ends the loop.
        text += length + (slash != nullptr ? 1 : 0);
    }
    // `name` is rewritten whatever the result, so callers that want the archive's own spelling in
    // a message take it from the header.
    vexo_string_move(name, clean);
    // Tested ahead of Empty, so a name of just ".." is reported as leaving and not as empty.
    if(leaves) {
        return NameCheck::Leaves;
    }
    return vexo_string_empty(name) ? NameCheck::Empty : NameCheck::Ok;
}

void warn_leaving(const char* name) {
    VEXO_LOG_W(kTag, "not extracting \"%s\": it would leave the destination", name);
}

bool ensure_directory(Storage* storage, VexoString* path) {
    const FS_Error error = path_recursive_create_dir(storage, path);
    if(error != FSE_OK) {
        VEXO_LOG_E(kTag, "Cannot create '%s': %s", vexo_string_get_cstr(path), storage_error_get_desc(error));
        return false;
    }
    return true;
}

// Copies the current entry's data into `target`; a file that cannot be written whole is removed
// again, so a full partition never leaves a cut file behind.
bool archive_extract_current_file(TarArchive* archive, const char* target, uint8_t* buffer) {
    File* out = storage_file_alloc(archive->storage);
    FS_Error error = FSE_OK;
    if(!tar_archive_open_file_retrying(out, target, FSAM_WRITE, FSOM_CREATE_ALWAYS, &error)) {
        VEXO_LOG_E(kTag, "Cannot open '%s' for writing: %s", target, storage_error_get_desc(error));
        storage_file_free(out);
        return false;
    }
    bool ok = true;
    // The records keep count of what is left of the entry, and the loop relies on read_data
    // lowering it. An entry of 20000 bytes takes chunks of 16384 and 3616; an empty one skips the
    // loop and leaves an empty file.
    while(archive->tar.remaining > 0) {
        const auto chunk = static_cast<uint32_t>(archive->tar.remaining < kCopyBlock ? archive->tar.remaining : kCopyBlock);
        const Status status = tar_records::read_data(&archive->tar, buffer, chunk);
        if(status != Status::Ok) {
            VEXO_LOG_E(kTag, "Cannot read '%s' from the archive: %s", target, tar_records::status_text(status));
            ok = false;
            break;
        }
        if(storage_file_write(out, buffer, chunk) != chunk) {
            VEXO_LOG_E(kTag, "Cannot write '%s': %s", target, storage_file_get_write_error_desc(out));
            ok = false;
            break;
        }
    }
    storage_file_close(out);
    storage_file_free(out);
    if(!ok) {
        // Done after the close, so the file is no longer open through this handle when it is
        // removed.
        storage_common_remove(archive->storage, target);
    }
    return ok;
}

// What the entry handlers share during one run. The strings and the copy buffer are allocated once
// and reused for each entry, and tar_archive_unpack_to frees them. `name` is the working copy that
// gets cleaned and converted.
struct Unpack {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    VexoString* name;
    VexoString* target;
    VexoString* parent;
    uint8_t* buffer;
};

// Returning true means "go on with the next entry", also when this one was skipped; only a
// directory that cannot be created stops the run. The name converter is not applied to
// directories.
bool unpack_directory(Unpack& unpack) {
    switch(clean_name(unpack.name)) {
    case NameCheck::Empty:
        // An entry such as "./" stands for the destination itself, so there is nothing to create
        // and nothing to warn about.
        return true;
    case NameCheck::Leaves:
        warn_leaving(unpack.archive->header.name);
        return true;
    case NameCheck::Ok:
        break;
    }
    path_concat(unpack.destination, vexo_string_get_cstr(unpack.name), unpack.target);
    return ensure_directory(unpack.archive->storage, unpack.target);
}

bool unpack_file(Unpack& unpack) {
    TarArchive* archive = unpack.archive;
    VEXO_LOG_D(kTag, "Extracting %u bytes to '%s'", static_cast<unsigned>(archive->header.size), archive->header.name);
    // The archive's own name is judged first, so a name with ".." is refused before the converter
    // could alter it.
    if(clean_name(unpack.name) == NameCheck::Leaves) {
        warn_leaving(archive->header.name);
        return true;
    }
    if(unpack.converter != nullptr) {
        unpack.converter(unpack.name);
    }
    // Checked again because the converter may have changed the name into anything, including an
    // empty one or one with "..". The target path must be built only from a name that passed this
    // second check.
    switch(clean_name(unpack.name)) {
    case NameCheck::Empty:
        VEXO_LOG_W(kTag, "not extracting \"%s\": no file name", archive->header.name);
        return true;
    case NameCheck::Leaves:
        warn_leaving(vexo_string_get_cstr(unpack.name));
        return true;
    case NameCheck::Ok:
        break;
    }
    path_concat(unpack.destination, vexo_string_get_cstr(unpack.name), unpack.target);
    const char* target = vexo_string_get_cstr(unpack.target);
    // Writing over the archive would wait for ever for the handle this thread reads it with.
    if(storage_common_equivalent_path(archive->storage, target, vexo_string_get_cstr(archive->path))) {
        VEXO_LOG_W(kTag, "not extracting \"%s\": it is the archive itself", archive->header.name);
        return true;
    }
    // An archive may hold "a/b.txt" without an entry for "a", or the filter may have skipped that
    // entry, so the parent is created when it is missing.
    path_extract_dirname(target, unpack.parent);
    if(!storage_dir_exists(archive->storage, vexo_string_get_cstr(unpack.parent))
       && !ensure_directory(archive->storage, unpack.parent)) {
        return false;
    }
    return archive_extract_current_file(archive, target, unpack.buffer);
}

// Bytes of the directory records a file system spends on one entry named `name`: a short entry
// and a long-name record for every 13 characters.
uint64_t record_bytes(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const size_t length = std::strlen(slash != nullptr ? slash + 1 : name);
    // "a/readme.txt" counts only the 10 characters after the slash: 32 * (2 + 0) = 64 bytes. A
    // name of 13 characters gives 32 * 3 = 96, one record more than it fills, so the estimate errs
    // upwards.
    return 32 * (2 + length / 13);
}

// Folders of `folder` (a cleaned relative path, "" for the destination) that `previous` does not
// lead through. Archives list a folder's entries together, so counting only the components that
// differ from the folder charged last counts a folder again at worst, never too few.
uint64_t new_folders(const std::string& previous, const std::string& folder) {
    // With `previous` "a/b" and `folder` "a/c/d", "a" is shared while "a/c" and "a/c/d" are not,
    // so the result is 2. An empty `folder` gives 0. Once one component differs, `shared` stays
    // false for everything below it. The test for a slash after the match keeps "ab" from passing
    // for "a".
    uint64_t count = 0;
    bool shared = true;
    size_t at = 0;
    while(at < folder.size()) {
        size_t end = folder.find('/', at);
        if(end == std::string::npos) {
            end = folder.size();
        }
        // `previous` leads through this component when it holds the same path up to it.
        shared = shared && previous.compare(0, end, folder, 0, end) == 0 &&
                 (previous.size() == end || previous[end] == '/');
        if(!shared) {
            count++;
        }
        at = end + 1;
    }
    return count;
}

// Sizes come from the archive's headers and can be huge. A sum that wrapped round would look small
// and slip under the limit, so it stops at the largest value instead.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// `bytes` rounded up to whole clusters.
uint64_t in_clusters(uint64_t bytes, uint64_t cluster_bytes) {
    // With clusters of 4096, 5000 bytes give 1 + 1 = 2 clusters, or 8192 bytes, and 0 bytes give
    // 0. Adding the remainder separately avoids the overflow that `bytes + cluster_bytes - 1`
    // could have.
    const uint64_t clusters = bytes / cluster_bytes + (bytes % cluster_bytes != 0 ? 1 : 0);
    return clusters > std::numeric_limits<uint64_t>::max() / cluster_bytes ? std::numeric_limits<uint64_t>::max()
                                                                           : clusters * cluster_bytes;
}

} // namespace

// Runs through the archive from its start and succeeds when it reaches the end marker, even if
// entries were skipped on the way. After a failure the files already extracted stay in the
// destination.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vexo_check(archive != nullptr);
    vexo_check(destination != nullptr);
    vexo_check(archive->is_open && !archive->writing);
    VEXO_LOG_I(kTag, "Restoring '%s'", destination);

    Unpack unpack{archive, destination, converter, vexo_string_alloc(), vexo_string_alloc(), vexo_string_alloc(),
                  static_cast<uint8_t*>(std::malloc(kCopyBlock))};
    // The archive may have been read before, for instance by tar_archive_get_unpack_size, so
    // reading has to start over.
    Status status = tar_records::rewind(&archive->tar);
    bool ok = status == Status::Ok;
    while(ok) {
        status = tar_records::read_header(&archive->tar, &archive->header);
        if(status != Status::Ok) {
            break;
        }
        const tar_records::Header& header = archive->header;
        const bool is_directory = header.type == tar_records::kTypeDirectory;
        // The filter sees the name as the archive spells it, before cleaning and conversion. The
        // skipped entry's data is left unread here, and the next read_header has to get past it.
        if(archive->unpack_cb != nullptr && !archive->unpack_cb(header.name, is_directory, archive->unpack_cb_context)) {
            VEXO_LOG_W(kTag, "filter: skipping entry \"%s\"", header.name);
            continue;
        }
        vexo_string_set_str(unpack.name, header.name);
        if(is_directory) {
            ok = unpack_directory(unpack);
        } else if(header.type == tar_records::kTypeFile) {
            ok = unpack_file(unpack);
        } else {
            VEXO_LOG_W(kTag, "not extracting unsupported type \"%s\"", header.name);
        }
    }
    // NullRecord is the normal end. When an entry failed, `ok` is already false and its own
    // message was logged, so this adds none.
    if(ok && status != Status::NullRecord) {
        VEXO_LOG_E(kTag, "Cannot read the archive: %s", tar_records::status_text(status));
        ok = false;
    }
    // The tar ends before its compressed stream does; only the stream's end proves it whole.
    if(ok && archive->compress != nullptr && !compress_stream_decoder_finish(archive->compress->decoder)) {
        VEXO_LOG_E(kTag, "The archive's compressed stream is damaged");
        ok = false;
    }

    std::free(unpack.buffer);
    vexo_string_free(unpack.name);
    vexo_string_free(unpack.target);
    vexo_string_free(unpack.parent);
    return ok;
}

// Estimates the space on the card that unpacking needs, from the headers alone. Neither the filter
// nor the converter is consulted, so entries that would be skipped are counted too. Counting stops
// once `total` passes `limit`; the call then returns true, and a `*size` above `limit` means "at
// least this much". On false `*size` is left as it was.
bool tar_archive_get_unpack_size(TarArchive* archive, uint32_t cluster_bytes, uint64_t limit, uint64_t* size) {
    vexo_check(archive != nullptr && size != nullptr && cluster_bytes > 0);
    vexo_check(archive->is_open && !archive->writing);
    VexoString* name = vexo_string_alloc();
    std::string charged;
    uint64_t total = 0;
    Status status = tar_records::rewind(&archive->tar);
    while(status == Status::Ok && total <= limit) {
        status = tar_records::read_header(&archive->tar, &archive->header);
        if(status != Status::Ok) {
            break;
        }
        const tar_records::Header& header = archive->header;
        const bool is_directory = header.type == tar_records::kTypeDirectory;
        if(!is_directory && header.type != tar_records::kTypeFile) {
            continue;
        }
        vexo_string_set_str(name, header.name);
        if(clean_name(name) != NameCheck::Ok) {
            continue;
        }
        std::string folder = vexo_string_get_cstr(name);
        uint64_t bytes = record_bytes(folder.c_str());
        if(!is_directory) {
            const size_t slash = folder.rfind('/');
            // For a file only the folder part is kept: "a/b/c.txt" becomes "a/b", and "c.txt"
            // becomes "", the destination. A directory entry keeps its whole path and so is
            // charged as a folder itself.
            folder.resize(slash != std::string::npos ? slash : 0);
            bytes = saturating_add(bytes, in_clusters(header.size, cluster_bytes));
        }
        // Every new folder costs one cluster. With clusters of 4096, a first entry "a/b.txt" of
        // 5000 bytes comes to 64 for its records, 8192 for its data and 4096 for "a", 12352 in
        // all.
        bytes = saturating_add(bytes, new_folders(charged, folder) * cluster_bytes);
        charged = std::move(folder);
        total = saturating_add(total, bytes);
    }
    vexo_string_free(name);
    // Passing the limit also leaves the loop without NullRecord, but that is an answer and not a
    // read error.
    if(total <= limit && status != Status::NullRecord) {
        VEXO_LOG_E(kTag, "Cannot read the archive: %s", tar_records::status_text(status));
        return false;
    }
    *size = total;
    return true;
}
