// The key codes of a cleaned text (see gram_keys.h).
#include "grams/gram_keys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quillora/utf8.h"

namespace quillora::grams_detail {

namespace {

// Sorts codes (below 2^44) ascending and drops repeats; tmp is scratch.
void sort_unique(std::vector<uint64_t>& codes, std::vector<uint64_t>& tmp) {
  constexpr int BITS = 11, PASSES = 4;
  constexpr size_t RADIX = size_t{1} << BITS;
  std::vector<uint32_t> count(RADIX * PASSES, 0);
  for (uint64_t c : codes)
    for (int p = 0; p < PASSES; ++p) ++count[p * RADIX + ((c >> (p * BITS)) & (RADIX - 1))];
  tmp.resize(codes.size());
  for (int p = 0; p < PASSES; ++p) {
    uint32_t* cnt = count.data() + p * RADIX;
    // A digit that every code shares orders nothing.
    if (std::find(cnt, cnt + RADIX, static_cast<uint32_t>(codes.size())) != cnt + RADIX) continue;
    uint32_t sum = 0;
    for (size_t d = 0; d < RADIX; ++d) sum += std::exchange(cnt[d], sum);
    for (uint64_t c : codes) tmp[cnt[(c >> (p * BITS)) & (RADIX - 1)]++] = c;
    codes.swap(tmp);
  }
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
}

}  // namespace

void text_codes(std::string_view text, std::vector<uint64_t>& codes, std::vector<uint64_t>& tmp) {
  codes.clear();
  size_t i = 0;
  char32_t prev = 0;
  bool first = true;
  while (i < text.size()) {
    char32_t c = utf8::next(text, i);
    codes.push_back(key_code(c));
    if (!first) codes.push_back(key_code(prev, c));
    prev = c;
    first = false;
  }
  sort_unique(codes, tmp);
}

}  // namespace quillora::grams_detail
