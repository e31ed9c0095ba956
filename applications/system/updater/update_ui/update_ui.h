#pragma once

/*
 * The update screens: while an update session downloads or prepares a bundle, both displays show
 * it on the GUI's System layer, above the running application: a download screen with its
 * percentage (Back cancels the download), a preparing screen, and a failure screen with the
 * reason for 4 s. They appear on a session's first action, whoever started it, and close when the
 * download is aborted, a failure has been shown, or the session ends.
 *
 * The start-up hook subscribes to the updater's update state; the screens run in a thread of
 * their own ("UpdateUi"), at most one at a time. Log tag "UpdateUi".
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook. */
void update_ui_startup(void);

#ifdef __cplusplus
}
#endif
