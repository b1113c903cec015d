// The device poller thread: in wall-clock mode it runs a service pass every
// 200 us; in virtual mode it watches for a virtual clock that stopped moving
// and forces a field. It ends when g_run clears (never cancelled, so it never
// stops holding a lock).
#pragma once

void device_poller();
// The same body in the form a host thread entry takes.
void device_poller_thread_entry(void* unused);
