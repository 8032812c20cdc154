// The scanning that runs once per text rather than per character: which
// stretches of a text its segment masks leave to scan. The loops over the
// characters themselves are templates in scan.h.
#include "search/scan.h"

namespace quillora::search_detail {

void marked_ranges(const SegMask& mask, int64_t n, int64_t m, Ranges& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  out.clear();
  for (size_t x = 0; x < mask.size(); ++x)
    for (uint64_t bits = mask[x]; bits; bits &= bits - 1) {
      const int64_t j = static_cast<int64_t>(x * 64) + __builtin_ctzll(bits);
      const int64_t lo = j * S, hi = std::min(n, lo + S + m - 1);
      if (!out.empty() && lo <= out.back().second)
        out.back().second = std::max(out.back().second, hi);
      else
        out.emplace_back(lo, hi);
    }
}

}  // namespace quillora::search_detail
