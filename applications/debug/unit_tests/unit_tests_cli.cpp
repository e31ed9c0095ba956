// The "unit_tests" command: every suite of this build, in order, on the connection that asked.

#include "unit_tests.h"

#include <cli.h>

// The scratch folder "/ext/unit_tests" joins with the storage service.
extern "C" void unit_tests_cli_command(PipeSide* pipe, VexoString* args, void* context) {
    unit_tests_run(unit_test_callbacks, unit_test_callbacks_count);
}
