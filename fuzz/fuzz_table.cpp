// Fuzzes the variant-table parser and the grouping: any bytes, decoded as
// a table file is, must give groups that are disjoint and a CharMap whose
// normalization keeps every length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <set>
#include <string>

#include "varmap/variant_map.h"
#include "text/decode.h"
#include "quillora/error.h"
#include "quillora/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quillora::DecodedText decoded;
  try {
    decoded = quillora::decode_bytes(bytes);
  } catch (const quillora::Error&) {
    return 0;  // no text: a file with NUL bytes that is not UTF-16
  }
  auto pairs = quillora::parse_table(decoded.text);
  auto groups = quillora::_find_groups(pairs);

  std::set<char32_t> seen;
  std::vector<std::string> rows;
  for (auto& g : groups) {
    for (char32_t c : g)
      if (!seen.insert(c).second) std::abort();  // a character in two groups
    if (g.size() < 2) continue;
    std::sort(g.begin(), g.end());
    rows.push_back(quillora::utf8::from_u32(std::u32string(g.begin(), g.end())));
  }
  quillora::CharMap cmap = quillora::CharMap::from_rows(rows);
  std::string norm = cmap.normalize(decoded.text);
  if (quillora::utf8::length(norm) != quillora::utf8::length(decoded.text)) std::abort();
  std::string clean;
  cmap.clean_append(decoded.text, clean);
  if (quillora::utf8::valid_prefix(clean) != clean.size()) std::abort();
  return 0;
}
