// Measuring tones in rendered audio, for tests: the frequency from rising
// zero crossings and the peak level of a stretch of samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace audiotools {

// Frequency in Hz of samples [from, to) at `rate` from their rising zero
// crossings, each placed between its two samples; 0 with fewer than two.
inline double frequency(const std::vector<int16_t>& s, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : double(crossings - 1) * rate / (last - first);
}

// The largest magnitude among samples [from, to).
inline int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::abs(int(s[i])));
  return p;
}

}  // namespace audiotools
