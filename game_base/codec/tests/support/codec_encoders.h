// Test encoders of the two packed formats (greedy, not the game's packer).
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> encode_backref(const std::vector<uint8_t>& data, bool long_refs);
std::vector<uint8_t> encode_zero_runs(const std::vector<uint8_t>& data);
