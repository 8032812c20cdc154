// JSON string literals as the window's settings file and the command-line
// tool's output write them: UTF-8, every character as itself except the
// quote, the backslash and the control characters, which take the escapes
// of the usual writers (\" \\ \n \r \t \b \f, else \u00XX). Bytes that are
// not well-formed UTF-8 (a file name from an old system, say) become U+FFFD,
// so the output is always UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillora/utf8.h"

namespace quillora::json {

// Appends "\u" and the four lower-case hex digits of unit.
inline void append_u_escape(std::string& out, uint32_t unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

// Appends the escape of c when c needs one; false (nothing appended) when
// c stands as itself.
inline bool append_escape(std::string& out, uint32_t c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    default: break;
  }
  if (c >= 0x20) return false;
  append_u_escape(out, c);
  return true;
}

// The literal of a UTF-8 string, quotes included.
inline std::string quote(std::string_view text) {
  std::string repaired;
  if (utf8::valid_prefix(text) != text.size()) repaired = utf8::well_formed(text);
  const std::string_view utf8 = repaired.empty() ? text : std::string_view(repaired);
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (char c : utf8)
    if (!append_escape(out, static_cast<unsigned char>(c))) out.push_back(c);
  out.push_back('"');
  return out;
}

}  // namespace quillora::json
