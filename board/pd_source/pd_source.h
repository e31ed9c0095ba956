#pragma once

/*
 * A USB Power Delivery source on the board's USB-C port, scriptable for scenarios: its Type-C
 * current advertisement, its list of power objects (fixed and programmable supplies; an empty
 * list is a legacy Type-C source that never talks), whether it accepts requests and confirms
 * them with PS_RDY, and hard resets on demand.
 *
 * It speaks the Power Delivery messages itself, from the protocol's own definition, and never
 * includes the firmware's headers. It acknowledges every message with GoodCRC, sends its
 * capabilities when the firmware's receiver starts listening on the attached line (and again,
 * after a recovery time, when a hard reset leaves the receiver listening), checks each request
 * against its objects and answers Accept and PS_RDY or Reject.
 *
 * Owned by the board's loop thread, like the model it is added to.
 */

#include "board_control.h"
#include "board_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardPdSource BoardPdSource;

#define BOARD_PD_SOURCE_MAX_OBJECTS 7u
/** After a hard reset the source waits this long before it offers its capabilities again. */
#define BOARD_PD_SOURCE_RECOVER_MS 700
/** Hard resets from the firmware are logged once per period: the first at once, the ones that
 * follow within the period as one line with their count at its end. */
#define BOARD_PD_SOURCE_HARD_RESET_LOG_MS 5000

typedef struct {
    bool programmable;
    uint32_t voltage_min; /* mV; the voltage of a fixed supply */
    uint32_t voltage_max; /* mV; equal to voltage_min for a fixed supply */
    uint32_t current_max; /* mA */
} BoardPdSourceObject;

/** What the source has seen and agreed. */
typedef struct {
    bool attached;
    uint8_t line;          /* 1 or 2 */
    uint32_t typec_current; /* mA advertised: 500, 1500 or 3000 */
    uint8_t sink_line;     /* where the firmware's receiver listens, 0 off */
    uint32_t capabilities_sent;
    uint32_t requests;     /* requests received */
    uint8_t last_position; /* 1-based object of the last request, 0 none */
    uint32_t last_voltage; /* mV the last request asked for */
    uint32_t last_current; /* mA the last request asked for */
    bool last_accepted;
    uint32_t contract_voltage; /* mV in force after PS_RDY, 0 none */
    uint32_t contract_current; /* mA */
    uint32_t hard_resets;      /* sent by the source */
    uint32_t refusals;         /* Reject or Not_Supported from the sink */
    uint32_t sink_capabilities; /* Sink_Capabilities received */
} BoardPdSourceStatus;

BoardPdSource* board_pd_source_alloc(void);
void board_pd_source_free(BoardPdSource* source);

/** Adds the source to `model` (kinds PdMessage, PdHardReset, PdReceiver) and its commands
 * ("pd_attach", "pd_detach", "pd_objects", "pd_reply", "pd_hard_reset", "pd_status") to
 * `control`. The source lives as long as the board. `board_dir` is unused. */
BoardPdSource* board_pd_source_add_to_board(BoardModel* model, BoardControl* control, const char* board_dir);

/** Attaches on `line` (1, 2) advertising `typec_current` (500, 1500, 3000). False otherwise. */
bool board_pd_source_attach(BoardPdSource* source, uint8_t line, uint32_t typec_current);
void board_pd_source_detach(BoardPdSource* source);
/** Replaces the objects (at most BOARD_PD_SOURCE_MAX_OBJECTS); offers them at once when the
 * sink listens. False for too many or an invalid object (a fixed supply's voltage range,
 * a programmable range upside down, values out of the fields' reach). */
bool board_pd_source_set_objects(BoardPdSource* source, const BoardPdSourceObject* objects, size_t count);
/** Parses "fixed:5000:3000,pps:3300:11000:3000" (empty: none). False for anything else. */
bool board_pd_source_parse_objects(const char* text, BoardPdSourceObject* objects, size_t* count);
void board_pd_source_set_reply(BoardPdSource* source, bool accept, bool ps_rdy);
/** Signals a hard reset; the contract ends and the capabilities follow after the recovery time. */
void board_pd_source_hard_reset(BoardPdSource* source);
void board_pd_source_get_status(const BoardPdSource* source, BoardPdSourceStatus* status);

#ifdef __cplusplus
}
#endif
