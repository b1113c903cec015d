// OS timer expiry, done on the OS library's own delta list of OSTimer records.
#pragma once
// Expires every due OS timer and posts its message.
void svc_service_timers();
// Forgets the timer bookkeeping (service reset).
void svc_timers_reset();
