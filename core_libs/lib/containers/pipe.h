#pragma once

/*
 * Pipes: a two-way byte channel with two ends, Alice's side and Bob's side.
 *
 * Each side sends into one stream buffer and receives from the other. As soon as either side is
 * closed or freed the pipe is broken, for both sides and for good: what is still buffered can be
 * received, sends deliver only what fits, and blocked calls notice within the state check period
 * (100 ms), since they wait at most that long before looking again. A side may also
 * finish sending (a half close, as a network peer that shuts down its sending direction): the
 * other side receives what was sent, then its input has ended, while the other direction stays
 * open. A side can be installed as
 * its thread's standard input and output, and bound to that thread's event loop to get callbacks
 * when data arrives, when room is freed and when the pipe breaks.
 *
 * Each side is used by one thread at a time (it has one writer and one reader per direction);
 * close and free may come from either side's thread. Each side is freed by its owner; what the
 * two sides share goes with the last one. Misuse (NULL sides or pointers, binding twice, callbacks
 * on an unbound side, events with In or Out bits, an empty terminator, freeing a bound side)
 * stops the system. Thread context only.
 */

#include <core/event_loop.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

/** How one side receives: its buffer holds `capacity` bytes, and `trigger_level` buffered bytes
 * (1 at least, at most `capacity`) wake a blocked receiver and raise the data-arrived event. */
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef struct {
    bool success;
    size_t found_idx;
} PipeDiscardUntilResult;

/** Called on the bound loop's thread. */
typedef void (*PipeSideDataArrivedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* side, void* context);
typedef void (*PipeSideInputEndedCallback)(PipeSide* side, void* context);

/** A new open pipe: Bob receives what Alice sends with `bob`'s settings and Alice receives with
 * `alice`'s. The caller owns both sides and frees each with pipe_free. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
/** pipe_alloc_ex with the same settings for both directions. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

PipeRole pipe_role(PipeSide* side);
/** Broken once either side was closed or freed, else Open. */
PipeState pipe_state(PipeSide* side);

/** Breaks the pipe for both sides; the side stays allocated (and must still be freed). Closing
 * twice changes nothing. */
void pipe_close(PipeSide* side);
/** This side sends nothing more: the other side receives what was sent and then finds its input
 * ended; receiving on this side goes on. Finishing twice changes nothing; sending afterwards is
 * misuse. */
void pipe_finish_sending(PipeSide* side);
/** True when nothing more will arrive at this side: the other side finished sending or the pipe
 * is broken, and nothing is left to receive. Any thread. */
bool pipe_input_ended(PipeSide* side);
/** Breaks the pipe and frees this side; the last side to go frees what both shared. The side
 * must not be bound to an event loop. */
void pipe_free(PipeSide* side);

/** Sends all of `data`, waiting for room as long as the pipe is open. Returns the bytes sent:
 * `length`, or fewer once the pipe is broken and a state check period passed without room. */
size_t pipe_send(PipeSide* side, const void* data, size_t length);
/** Receives exactly `length` bytes, waiting as long as the pipe is open. Returns the bytes
 * received: `length`, or fewer once the input has ended (at once when it had ended before the
 * wait, else within a state check period). */
size_t pipe_receive(PipeSide* side, void* data, size_t length);
/** Bytes waiting to be received by this side. Any thread. */
size_t pipe_bytes_available(PipeSide* side);
/** Bytes this side could send now without waiting. Any thread. */
size_t pipe_spaces_available(PipeSide* side);

/** Makes the calling thread's standard output go through pipe_send and its standard input come
 * from pipe_receive on `side` (read timeouts are ignored: a read waits like pipe_receive). Output
 * written once the pipe is broken is dropped at once: nobody is left to read it. */
void pipe_install_as_stdio(PipeSide* side);

/** Binds the side to `loop`, whose owner thread must be the caller; crash when already bound. */
void pipe_attach_to_event_loop(PipeSide* side, VexoEventLoop* loop);
/** Drops the side's callbacks from its loop and unbinds it; crash when not bound. From the
 * loop's thread. */
void pipe_detach_from_event_loop(PipeSide* side);

/** The context every callback of the side receives. */
void pipe_set_callback_context(PipeSide* side, void* context);
/** Each replaces the earlier callback of its kind; NULL removes it. The side must be bound and
 * `event` may hold only `VexoEventLoopEventFlagEdge` and `VexoEventLoopEventFlagOnce`; without
 * Edge a callback runs for as long as its condition holds (bytes to receive, room to send, the
 * pipe broken). From the loop's thread. */
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    VexoEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   VexoEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback,
                              VexoEventLoopEvent event);
/** Called once the other side has finished sending (bytes may still wait to be received). */
void pipe_set_input_ended_callback(PipeSide* side, PipeSideInputEndedCallback callback,
                                   VexoEventLoopEvent event);

/** Forwards bytes from `source` to `dest` (NULL: drops them) until `terminator` (a non-empty
 * text) has been read; the terminator itself is consumed, not forwarded. False when the source
 * broke and ran dry first, or the destination broke; a partial match held then is lost. Blocks
 * like pipe_receive and pipe_send. */
bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator);
/** Reads and drops bytes from `source` until one of `num_terminators` texts has been read; the
 * lowest index wins when several end on the same byte. An empty terminator matches at once,
 * without reading. {false, 0} when the source broke and ran dry first. */
PipeDiscardUntilResult pipe_discard_until_either(PipeSide* source, const char* const* terminators,
                                                 size_t num_terminators);

#ifdef __cplusplus
}
#endif
