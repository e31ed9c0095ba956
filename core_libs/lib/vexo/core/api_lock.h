#pragma once

/*
 * The completion flag of a blocking service request.
 *
 * A caller that needs an answer allocates an event flag, attaches it to its request message,
 * posts the message with an infinite wait and then waits on the flag without a timeout; the
 * service thread sets the flag's agreed bit once it has answered. Requests that nobody waits for
 * carry NULL. The caller owns and frees the flag. A service never makes a blocking request to
 * itself from its own thread.
 */

#include <core/event_flag.h>

typedef VexoEventFlag* VexoApiLock;
