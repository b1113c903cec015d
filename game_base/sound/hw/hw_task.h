// The audio task: started on the RSP through the task hook and waited for.
#pragma once
#include <cstdint>

extern "C" {
// Starts the task for the selected record table; nothing when it is empty.
void hwStartRSPTask(void);
// Waits for the task started last, if any.
void hwYieldWait(void);
}
