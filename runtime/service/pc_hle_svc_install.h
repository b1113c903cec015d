// Installs the device service into the scheduler's seam; start-up calls it
// once before the game's threads start.
#pragma once

void svc_install_seam();
