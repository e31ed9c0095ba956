// Tar archives end to end on the card: a directory packed and unpacked again by the tar
// command's two routines, and the gzip-compressed archive among the assets found by its content.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <storage.h>
#include <tar_cli.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>

#include <core/log.h>
#include <core/record.h>
#include <core/string.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* kTag = "TarTest";
// The archive and both extract folders sit beside this folder, not inside it, so packing it cannot
// pick up the archive being written or an earlier run's output.
constexpr const char* kSourceDir = "/ext/unit_tests/tar_unit_test";
constexpr const char* kArchive = "/ext/unit_tests/tar_test.tar";
constexpr const char* kExtractDir = "/ext/unit_tests/tar_unit_test_extract";
constexpr const char* kGzipAsset = "/ext/apps_assets/unit_tests/test.tgz";
constexpr const char* kGzipExtractDir = "/ext/unit_tests/ungzip";
// Must stay kGzipExtractDir plus the name of the archive's one entry; change the two together.
constexpr const char* kGzipExtracted = "/ext/unit_tests/ungzip/test.txt";
// The one line of the asset's "test.txt": the build makes the asset from the same text.
constexpr const char* kGzipText = TAR_TEST_TEXT "\n";
constexpr size_t kCompareChunk = 128;

struct TestFile {
    const char* name;
    size_t size;
};
// Both sizes are whole multiples of tar's 512-byte block, one block and two, so the contents end
// on a block boundary.
constexpr TestFile kFiles[] = {{"test1.txt", 512}, {"test2.txt", 1024}};

// Set by tar_test_setup before each test. Teardown closes the record but leaves the pointer as it
// is, so use it only between the two hooks.
Storage* storage = nullptr;

// The alphabet over and over, one byte per write.
void write_test_file(const char* path, size_t size) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        VEXO_LOG_E(kTag, "Failed to open file for writing: %s", path);
    } else {
        for(size_t i = 0; i < size; i++) {
            // Position 0 gives 'A', 25 gives 'Z' and 26 gives 'A' again. Because 26 does not
            // divide 512, the second block of the larger file starts with 'S' (512 % 26 = 18), so
            // blocks that were swapped or repeated would show up in the comparison.
            const char byte = static_cast<char>('A' + i % 26);
            if(storage_file_write(file, &byte, 1) != 1) {
                VEXO_LOG_E(kTag, "Failed to write data to file: %s", path);
                break;
            }
        }
    }
    storage_file_free(file);
}

// Runs before each test, so the source files are written afresh even for the gzip test, which does
// not read them. Failures are only logged here; the record stays open in either case, which keeps
// the close in teardown matched.
void tar_test_setup() {
    storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    VexoString* dir = vexo_string_alloc_set_str(kSourceDir);
    if(path_recursive_create_dir(storage, dir) != FSE_OK) {
        VEXO_LOG_E(kTag, "Failed to create unit test directory: %s", kSourceDir);
    } else {
        VexoString* path = vexo_string_alloc();
        for(const TestFile& test_file : kFiles) {
            path_concat(kSourceDir, test_file.name, path);
            write_test_file(vexo_string_get_cstr(path), test_file.size);
        }
        vexo_string_free(path);
    }
    vexo_string_free(dir);
}

// Gives back the one record reference that setup took. The files stay on the card.
void tar_test_teardown() {
    vexo_record_close(RECORD_STORAGE);
}

struct Comparison {
    // False if either file could not be opened. The other fields then still hold 0, 0 and -1,
    // which look like a match, so check this one first.
    bool opened;
    uint64_t expected_size;
    uint64_t size;
    // The first chunk whose length or bytes differ, or -1.
    int differing_chunk;
};

// Returns its findings instead of asserting, because a failing check leaves the test at once and
// would skip the two frees at the end.
Comparison compare_files(const char* expected_path, const char* result_path) {
    Comparison comparison{false, 0, 0, -1};
    File* expected = storage_file_alloc(storage);
    File* result = storage_file_alloc(storage);
    if(!storage_file_open(expected, expected_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open file for reading: %s", expected_path);
    } else if(!storage_file_open(result, result_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open file for reading: %s", result_path);
    } else {
        comparison.opened = true;
        comparison.expected_size = storage_file_size(expected);
        comparison.size = storage_file_size(result);
        uint8_t expected_chunk[kCompareChunk];
        uint8_t result_chunk[kCompareChunk];
        // Two equal 512-byte files match in chunks 0 to 3, then both reads return 0 and the loop
        // ends with -1 kept. Were the result only 500 bytes long, chunk 3 would read 128 against
        // 116 bytes and be recorded as differing.
        for(int chunk = 0; comparison.differing_chunk < 0; chunk++) {
            const size_t expected_read = storage_file_read(expected, expected_chunk, sizeof(expected_chunk));
            const size_t result_read = storage_file_read(result, result_chunk, sizeof(result_chunk));
            // The lengths are compared first, so memcmp only sees bytes that both reads filled in;
            // for the empty last read it compares nothing and counts as equal.
            if(expected_read != result_read || std::memcmp(expected_chunk, result_chunk, expected_read) != 0) {
                comparison.differing_chunk = chunk;
            } else if(expected_read == 0) {
                break;
            }
        }
    }
    storage_file_free(expected);
    storage_file_free(result);
    return comparison;
}

MU_TEST(tar_test_cli) {
    VexoString* archive = vexo_string_alloc_set_str(kArchive);
    VexoString* source = vexo_string_alloc_set_str(kSourceDir);
    VexoString* extract = vexo_string_alloc_set_str(kExtractDir);
    // The outcomes are kept in variables and checked only after the strings are freed, since a
    // failing check returns from the test. Extraction is skipped if there is no archive to
    // extract.
    const bool compressed = tar_compress_directory_cli(archive, source);
    const bool extracted = compressed && tar_extract_files_cli(archive, extract);
    vexo_string_free(archive);
    vexo_string_free(source);
    vexo_string_free(extract);
    mu_check(compressed);
    mu_check(extracted);

    // All files are compared before the first assert, so both path strings are already freed when
    // one fails.
    Comparison comparisons[std::size(kFiles)];
    VexoString* expected_path = vexo_string_alloc();
    VexoString* result_path = vexo_string_alloc();
    for(size_t i = 0; i < std::size(kFiles); i++) {
        path_concat(kSourceDir, kFiles[i].name, expected_path);
        path_concat(kExtractDir, kFiles[i].name, result_path);
        comparisons[i] = compare_files(vexo_string_get_cstr(expected_path), vexo_string_get_cstr(result_path));
    }
    vexo_string_free(expected_path);
    vexo_string_free(result_path);
    for(size_t i = 0; i < std::size(kFiles); i++) {
        mu_assert(comparisons[i].opened, "Failed to open file for reading");
        mu_assert_int_eq(comparisons[i].expected_size, comparisons[i].size);
        mu_assert_int_eq(-1, comparisons[i].differing_chunk);
        VEXO_LOG_D(kTag, "File comparison %s passed", kFiles[i].name);
    }
}

// The file's content against the expected text; the warning names the check that failed.
bool check_content(const char* path, const char* text, int line) {
    // The terminating zero is not counted: the buffer below holds raw bytes and is compared by
    // length, never as a string.
    const size_t length = std::strlen(text);
    const char* problem = nullptr;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        problem = "Cannot open file";
    } else if(storage_file_size(file) != length) {
        // Without the size check a longer file that merely begins with the text would pass, as
        // only this many bytes are read.
        problem = "File size doesn't match";
    } else {
        auto* buffer = static_cast<char*>(std::malloc(length));
        if(storage_file_read(file, buffer, length) != length) {
            problem = "Read length mismatch";
        } else if(std::memcmp(buffer, text, length) != 0) {
            problem = "Contents mismatch";
        }
        std::free(buffer);
    }
    storage_file_free(file);
    // Reported once the buffer and file are released. The line is the caller's, so the warning
    // points at the test and not at this helper.
    if(problem != nullptr) {
        minunit_printf_warning("%s:%d: %s", __FILE__, line, problem);
    }
    return problem == nullptr;
}

MU_TEST(tar_test_gzip) {
    VexoString* dir = vexo_string_alloc_set_str(kGzipExtractDir);
    const FS_Error created = path_recursive_create_dir(storage, dir);
    vexo_string_free(dir);
    mu_assert_int_eq(FSE_OK, created);

    TarArchive* archive = tar_archive_alloc(storage);
    const bool opened = tar_archive_open(archive, kGzipAsset, TarOpenModeReadAuto);
    // The -1 stands for an archive that did not open; the check on opened comes first, so it is
    // not reported as a wrong count.
    const int32_t count = opened ? tar_archive_get_entries_count(archive, true) : -1;
    const bool unpacked = opened && tar_archive_unpack_to(archive, kGzipExtractDir, nullptr);
    // Freed before the checks below, each of which may leave the test.
    tar_archive_free(archive);
    mu_check(opened);
    mu_assert_int_eq(1, count);
    mu_check(unpacked);
    mu_check(check_content(kGzipExtracted, kGzipText, __LINE__));
}

MU_TEST_SUITE(tar_test_suite) {
    // Has to precede the runs, as the hooks apply to the tests that are run after it.
    MU_SUITE_CONFIGURE(tar_test_setup, tar_test_teardown);
    MU_RUN_TEST(tar_test_cli);
    MU_RUN_TEST(tar_test_gzip);
}

} // namespace

int run_minunit_tar_test(void) {
    MU_RUN_SUITE(tar_test_suite);
    return MU_EXIT_CODE;
}
