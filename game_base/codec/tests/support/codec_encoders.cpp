/*
 * Packs test data greedily: each position takes the longest run found there, or its byte joins the
 * pending literals. Both encoders flush those literals before a run and once more at the end,
 * which keeps tokens in data order. The length and distance limits must agree with the decoders'
 * fields, or the round trips fail.
 */
#include "codec_encoders.h"

#include <algorithm>

std::vector<uint8_t> encode_backref(const std::vector<uint8_t>& data, bool long_refs) {
  const size_t n = data.size();
  std::vector<uint8_t> out{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(long_refs ? 1 : 0)};
  // The limits are the largest field values plus their bias: 127 + 4 = 131 and 15 + 3 = 18.
  const size_t min_len = long_refs ? 4 : 3, max_len = long_refs ? 131 : 18, window = long_refs ? 65536 : 2048;
  std::vector<uint8_t> literals;
  auto flush = [&] {
    // 300 literals become runs of 128, 128 and 44, with control bytes 7F, 7F and 2B.
    for (size_t i = 0; i < literals.size(); i += 128) {
      const size_t k = std::min<size_t>(128, literals.size() - i);
      out.push_back(uint8_t(k - 1));
      out.insert(out.end(), literals.begin() + long(i), literals.begin() + long(i + k));
    }
    literals.clear();
  };
  size_t pos = 0;
  while (pos < n) {
    size_t best_len = 0, best_dist = 0;
    for (size_t d = 1; d <= std::min(window, pos); ++d) {
      size_t l = 0;
      while (l < max_len && pos + l < n && data[pos + l] == data[pos + l - d]) ++l;
      // The strict comparison keeps the nearest distance among equal lengths.
      if (l > best_len) best_len = l, best_dist = d;
      if (best_len == max_len) break;
    }
    if (best_len < min_len) {
      literals.push_back(data[pos++]);
      continue;
    }
    flush();
    const size_t d = best_dist - 1;
    if (long_refs) {
      out.push_back(uint8_t(0x80 | (best_len - 4)));
      out.push_back(uint8_t(d >> 8));
      out.push_back(uint8_t(d));
    } else {
      out.push_back(uint8_t(0x80 | (best_len - 3) << 3 | d >> 8));
      out.push_back(uint8_t(d));
    }
    pos += best_len;
  }
  flush();
  return out;
}

std::vector<uint8_t> encode_zero_runs(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out, literals;
  auto flush = [&] {
    for (size_t i = 0; i < literals.size(); i += 128) {
      const size_t k = std::min<size_t>(128, literals.size() - i);
      out.push_back(uint8_t(0x80 | (k - 1)));
      out.insert(out.end(), literals.begin() + long(i), literals.begin() + long(i + k));
    }
    literals.clear();
  };
  size_t pos = 0;
  while (pos < data.size()) {
    size_t z = 0;
    while (pos + z < data.size() && data[pos + z] == 0 && z < 130) ++z;
    // One or two zeros go out as literals, since the shortest zero run is 3. 200 zeros become 7F
    // (130) and 43 (70).
    if (z >= 3) {
      flush();
      out.push_back(uint8_t(z - 3));
      pos += z;
    } else {
      literals.push_back(data[pos++]);
    }
  }
  flush();
  return out;
}
