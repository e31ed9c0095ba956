// The "unit_tests" command: every suite of this build, in order, on the connection that asked,
// with a scratch folder on the card that the suites may use and that goes away afterwards.

#include "unit_tests.h"

#include <cli.h>
#include <storage.h>
#include <toolbox/storage_composite.h>

#include <core/record.h>

#include <cstdio>

namespace {

constexpr const char* kScratch = "/ext/unit_tests";

} // namespace

extern "C" void unit_tests_cli_command(PipeSide* pipe, VexoString* args, void* context) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    if(!storage_simply_mkdir(storage, kScratch)) {
        std::printf("ERROR: Failed to create \"%s\" folder\r\n", kScratch);
    }
    unit_tests_run(unit_test_callbacks, unit_test_callbacks_count);
    if(!storage_simply_remove_recursive(storage, kScratch)) {
        std::printf("ERROR: Failed to remove \"%s\" folder\r\n", kScratch);
    }
    vexo_record_close(RECORD_STORAGE);
}
