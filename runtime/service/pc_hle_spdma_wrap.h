// The SP wraps are declared with the SP task start (pc_hle_spdma.h).
#pragma once
#include "pc_hle_spdma.h"
