#pragma once

/*
 * The update stage: the program an update bundle carries, which the update-stage loader starts
 * after the normal firmware prepared an installation. It installs what the session file marks,
 * checking everything before it changes anything and swapping the firmware last, so that a power
 * cut anywhere leaves the old or the new firmware; a cut stage runs again at the next start, at
 * most UPDATE_STAGE_MAX_RUNS times. Log tag "UpdateStage".
 *
 * Runs on its one working thread beside the storage service; ends with a reset.
 */

#include <storage.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** How many times a stage is started for one installation before it gives up. */
#define UPDATE_STAGE_MAX_RUNS 3u
/** The runs so far, a decimal number. */
#define UPDATE_STAGE_RUNS_PATH "/ext/update/stage_runs"

typedef enum {
    /** Everything marked is installed. */
    UpdateStageResultInstalled = 0,
    /** Nothing more is tried: too many runs, an image that does not check, a refusal. */
    UpdateStageResultGaveUp = 1,
} UpdateStageResult;

/** Everything up to the reset: the steps, then the clean-up and the boot mode Normal. */
UpdateStageResult update_stage_run(Storage* storage);

#ifdef __cplusplus
}
#endif
