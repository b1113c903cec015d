// The device service's texture diagnostics (QAVO_TEXDIAG, read once): per
// service pass it notes each new RSP task (its type and microcode from the
// task record in DMEM, the SP status it left, and for a graphics task the
// opcodes of its display list), and the display lists handed to the
// renderer per video field; every 600th field it prints the histograms as
// "[texdiag-ostask]", "[texdiag-sp]", "[texdiag-instrec]" and
// "[texdiag-scan]" lines.
#pragma once
#include <cstdint>

// One look, from the service pass; nothing unless the switch is on.
void svc_texdiag_pass();
// One look with the task and field counts and the submits passed in,
// whatever the switch says.
void svc_texdiag_observe(uint32_t sp_tasks, uint32_t vi_fields, uint32_t submits);
