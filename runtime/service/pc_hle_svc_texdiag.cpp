/*
 * Gathers histograms of RSP tasks and display lists and prints them to stderr. svc_texdiag_pass
 * checks the switch and hands the current counters to svc_texdiag_observe, which compares them
 * with the values kept in g_diag. A changed task count samples the task record, and a changed
 * field count closes the tally of submits for that field. The histograms are not cleared after a
 * report, so each one covers everything since the start.
 */
#include "pc_hle_svc_texdiag.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_hle_svc_state.h"
#include "pc_switches.h"

namespace {

// The OSTask record in DMEM and the SP status register.
constexpr uint32_t kTaskType = PC_DMEM_BASE + 0xFC0;
constexpr uint32_t kTaskUcode = PC_DMEM_BASE + 0xFD0;
constexpr uint32_t kTaskDataPtr = PC_DMEM_BASE + 0xFF0;
constexpr uint32_t kSpStatus = 0xA4040010;
constexpr uint32_t kReportEvery = 600;
// Bounds the scan of a list that has no end command.
constexpr uint32_t kMaxScan = 512;
constexpr size_t kDistinctCap = 16;

// Counts per value, the first kDistinctCap values kept; later ones go to
// `other`.
struct Tally {
  std::vector<std::pair<uint32_t, uint32_t>> counts;
  uint32_t other = 0;
  void add(uint32_t value) {
    for (auto& c : counts) {
      if (c.first == value) {
        c.second++;
        return;
      }
    }
    // Once 16 values are kept, a new one only raises `other`, while the kept ones go on counting.
    if (counts.size() < kDistinctCap) {
      counts.push_back({value, 1});
    } else {
      other++;
    }
  }
  // `format` must take two unsigned values, the value first and then its count.
  void print(const char* format) const {
    for (const auto& c : counts) std::fprintf(stderr, format, c.first, c.second);
    if (other != 0) std::fprintf(stderr, " other:%u", other);
  }
};

struct TexDiag {
  uint32_t tasks = 0, fields = 0, submits = 0, fieldSubmits = 0, lastReport = 0;
  Tally types, ucodes, spStatus, listsPerField;
  uint32_t opcodes[256] = {};
  uint32_t scanned = 0, outside = 0;
};
TexDiag g_diag;

uint32_t word(uint32_t address) { return *guest_ptr<const volatile uint32_t>(address); }

// The opcodes of a task's display list, read only inside RDRAM.
void scan_list(TexDiag& d, uint32_t data_ptr) {
  // Drops the segment bits: 0x80123458 becomes 0x00123458.
  const uint32_t physical = data_ptr & 0x1FFFFFFF;
  if ((physical & 7) != 0 || physical >= PC_RDRAM_SIZE) {
    d.outside++;
    return;
  }
  d.scanned++;
  for (uint32_t a = physical, n = 0; a + 8 <= PC_RDRAM_SIZE && n < kMaxScan; a += 8, n++) {
    const uint32_t w0 = word(PC_KSEG0_BASE + a);
    d.opcodes[w0 >> 24]++;
    // Either end command stops the scan, after being counted itself. Nested lists are not
    // followed.
    if (w0 == 0xB8000000 || w0 == 0xDF000000) break;
  }
}

void report(const TexDiag& d) {
  std::fprintf(stderr, "[texdiag-ostask] vi=%u tasks=%u types:", d.fields, d.tasks);
  d.types.print(" %u:%u");
  std::fprintf(stderr, " ucodes:");
  d.ucodes.print(" %08x:%u");
  std::fprintf(stderr, "\n[texdiag-sp] vi=%u status:", d.fields);
  d.spStatus.print(" %04x:%u");
  std::fprintf(stderr, "\n[texdiag-instrec] vi=%u submits=%u lists-per-field:", d.fields, d.submits);
  d.listsPerField.print(" %u:%u");
  std::fprintf(stderr, "\n[texdiag-scan] vi=%u lists=%u outside=%u ops:", d.fields, d.scanned, d.outside);
  for (uint32_t op = 0; op < 256; op++) {
    if (d.opcodes[op] != 0) std::fprintf(stderr, " %02x:%u", op, d.opcodes[op]);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

void svc_texdiag_observe(uint32_t sp_tasks, uint32_t vi_fields, uint32_t submits) {
  TexDiag& d = g_diag;
  // Several tasks started between two looks yield one sample, that of the record as it stands now.
  if (sp_tasks != d.tasks) {
    d.tasks = sp_tasks;
    const uint32_t type = word(kTaskType);
    d.types.add(type);
    d.ucodes.add(word(kTaskUcode) & 0x1FFFFFFF);
    d.spStatus.add(word(kSpStatus) & 0xFFFF);
    if (type == 1) scan_list(d, word(kTaskDataPtr));
  }
  // Added before the field test, so submits first seen together with a new field count go to the
  // field just ended.
  d.fieldSubmits += submits - d.submits;
  d.submits = submits;
  if (vi_fields != d.fields) {
    d.fields = vi_fields;
    d.listsPerField.add(d.fieldSubmits);
    d.fieldSubmits = 0;
    if (vi_fields % kReportEvery == 0 && vi_fields != d.lastReport) {
      d.lastReport = vi_fields;
      report(d);
    }
  }
}

void svc_texdiag_pass() {
  static const bool on = pc_switch_on(PcSwitch::QAVO_TEXDIAG);
  if (!on) return;
  svc_texdiag_observe(g_sp_tasks, g_vi_ticks.load(std::memory_order_relaxed), pc_gfx_submitted_count());
}
