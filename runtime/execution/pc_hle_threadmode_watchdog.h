// The thread-mode field hook and its lease watchdog.
#pragma once

// Field hook of thread mode: counts the holder's lease and revokes it when it runs out.
void pc_hle_threadmode_on_vi_field(int from_driver);
// The watchdog's revocation mode as a number (QAVO_REVOKE_MODE, read once).
int pc_hle_token_watchdog_episode_mode(void);
