// Settings cells and the per-retrace callback slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "vi_settings.h"

namespace {
std::vector<int> g_calls;
}

// The fixture finds these callbacks by name among the host symbols. C linkage keeps the names
// unmangled, and "used" makes the compiler emit them; they stand outside the unnamed namespace,
// which would make them local to this file.
extern "C" __attribute__((used, noinline)) void vs_retrace_a(void) { g_calls.push_back(1); }
extern "C" __attribute__((used, noinline)) void vs_retrace_b(void) { g_calls.push_back(2); }
extern "C" __attribute__((used, noinline)) void vs_retrace_c(void) { g_calls.push_back(3); }

namespace {

// A slot holds 32 bits, so a callback can only be called back through it if its address fits in 32
// bits.
uint32_t fn(void (*f)()) { return uint32_t(uintptr_t(f)); }
float f32_at(uint32_t a) {
  float v;
  std::memcpy(&v, guest_ptr<void>(a), 4);
  return v;
}

class ViSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    // Each join ties a game address to a host function by name. The order matters: the table is
    // emptied first and sorted once after the last join.
    pc_fnptr_join(0x40001000u, "vs_retrace_a", host);
    pc_fnptr_join(0x40001100u, "vs_retrace_b", host);
    pc_fnptr_join(0x40001200u, "vs_retrace_c", host);
    pc_fnptr_table_sort();
    coldtbl_f64_slots_zero_all();
    g_calls.clear();
  }
};

TEST_F(ViSettings, CellsTakeTheirValues) {
  dl_color_store_and_coldtbl_gradient_set(10, 20, 30, 400.0f, 0.125f);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_FOG_COLOUR)[0], 10);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_FOG_COLOUR)[2], 30);
  EXPECT_EQ(f32_at(VI_FOG_RANGE), 400.0f);
  // The range end is 256 above the start of 400 for this gradient.
  EXPECT_EQ(f32_at(VI_FOG_RANGE + 4), 656.0f);
  color_rgb_bytes_store(1, 2, 3);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_CLEAR_COLOUR)[1], 2);
  dl_clear_pass_enable_set(0);
  dl_append_rect_arg_b_set(0);
  canvas_scale_word_store(24);
  dl_ushort_table_ptr_set(0x80123450u);
  EXPECT_EQ(g_coldtbl_clear_pass_en, 0);
  EXPECT_EQ(dl_append_rect_arg_a, 1);
  EXPECT_EQ(dl_append_rect_arg_b, 0);
  EXPECT_EQ(rect_supply_tbl_pp, 24u);
  EXPECT_EQ(ushort_tbl_p, 0x80123450u);
  tex_alt_state_flag_set(1);
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_TEX_ALT_FLAG), 1);
  // Operands from the game's tables; an index past them changes nothing.
  for (uint32_t i = 0; i < 4; ++i) {
    // The values differ by table and by index, so a read from the wrong table or entry shows up in
    // the result.
    pc_hle_guest_store32(VI_OPERAND_TABLE_A + 4 * i, 0x100 + i);
    pc_hle_guest_store32(VI_OPERAND_TABLE_B + 4 * i, 0x200 + i);
  }
  render_state_operand_a_select_from_table(2);
  render_state_operand_b_select_from_table(3);
  // Index 4 is one past the table. It comes after the valid selection so that operand A must still
  // hold 0x102 from index 2.
  render_state_operand_a_select_from_table(4);
  EXPECT_EQ(pc_hle_guest_load32(VI_OPERAND_A), 0x102u);
  EXPECT_EQ(pc_hle_guest_load32(VI_OPERAND_B), 0x203u);
  // Parameter vector x 256 as i16, saturated.
  const float v[3] = {1.5f, -2.0f, 1000.0f};
  std::memcpy(guest_ptr<void>(0x80010000u), v, sizeof v);
  logo_float_table_fill(0x80010000u, 0.75f);
  const int16_t* vec = guest_ptr<int16_t>(VI_PARAM_VECTOR);
  // 1.5 x 256 = 384 and -2 x 256 = -512; 1000 x 256 = 256000 does not fit in 16 bits and stops at
  // 32767.
  EXPECT_EQ(vec[0], 384);
  EXPECT_EQ(vec[1], -512);
  EXPECT_EQ(vec[2], 32767);
  EXPECT_EQ(g_dl_tex_coord_scale, 0.75f);
  tertiary_heap_gate_flag_set_one();
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_FRAME_IN_PROGRESS), 1);
  // With a non-zero fill, the bytes at 43 and 52 show that only offsets 44 to 51 are written.
  std::memset(guest_ptr<void>(0x80020000u), 0xAB, 64);
  node_pending_pair_clear(0x80020000u);
  EXPECT_EQ(*guest_ptr<uint16_t>(0x80020000u + 44), 0);
  EXPECT_EQ(*guest_ptr<uint16_t>(0x80020000u + 46), 0xFFFF);
  EXPECT_EQ(pc_hle_guest_load32(0x80020000u + 48), 0u);
  EXPECT_EQ(guest_ptr<uint8_t>(0x80020000u)[43], 0xAB);
  EXPECT_EQ(guest_ptr<uint8_t>(0x80020000u)[52], 0xAB);
}

TEST_F(ViSettings, RetraceCallbackSlots) {
  EXPECT_EQ(audio_callback_slot_claim(fn(vs_retrace_a)), 1);
  EXPECT_EQ(audio_callback_slot_claim(fn(vs_retrace_b)), 1);
  EXPECT_EQ(audio_callback_slot_claim(fn(vs_retrace_c)), 0);  // both taken: nothing changes
  EXPECT_EQ(pc_hle_guest_load32(VI_RETRACE_SLOTS), fn(vs_retrace_a));
  EXPECT_EQ(pc_hle_guest_load32(VI_RETRACE_SLOTS + 4), fn(vs_retrace_b));
  vi_retrace_callbacks_run();
  // Callbacks run in slot order, and the refused third one leaves no trace.
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
  // Only slot 0 is emptied; the second callback stays in slot 1, so the next claim has to land in
  // slot 0.
  coldtbl_f64_slots_zero_first_match(fn(vs_retrace_a));
  EXPECT_EQ(pc_hle_guest_load32(VI_RETRACE_SLOTS), 0u);
  EXPECT_EQ(audio_callback_slot_claim(fn(vs_retrace_c)), 1);  // the freed first slot
  EXPECT_EQ(pc_hle_guest_load32(VI_RETRACE_SLOTS), fn(vs_retrace_c));
  // A word that is no known function is neither claimed nor called.
  coldtbl_f64_slots_zero_all();
  EXPECT_EQ(audio_callback_slot_claim(0x10001234u), 0);
  // Written straight into the slot, past the check made when claiming, so the run itself must
  // recognise the word as unknown and skip it.
  pc_hle_guest_store32(VI_RETRACE_SLOTS + 4, 0x10001234u);  // a slot overwritten in guest memory
  // Drops the 1 and 2 recorded by the earlier run; otherwise the list could not be empty at the
  // end.
  g_calls.clear();
  vi_retrace_callbacks_run();
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
