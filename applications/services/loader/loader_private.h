#pragma once

// Shared by the loader's own files: the service and its command look names up the same way.

#include <applications.h>

/** The table row whose name or application id is `name` (tables searched in the loader's order),
 * NULL when none matches. Any thread: the tables are constant. */
const KorvaneInternalApplication* loader_find_application(const char* name);
