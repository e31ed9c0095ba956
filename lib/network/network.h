#pragma once

/*
 * The network service: the start-up hook that announces the IP stack with the record "network".
 *
 * On this host the stack is the host kernel's, already up, so the hook only publishes the record.
 * Every network user opens "network" first (opening waits until it exists); the record carries
 * no object. The per-thread set-up of socket users and the "netstat" command are not here yet.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: creates the record "network" with no data. Runs once, in a hook thread. */
void network_on_system_start(void);

#ifdef __cplusplus
}
#endif
