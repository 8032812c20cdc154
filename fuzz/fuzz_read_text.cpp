// Decodes arbitrary bytes and splits them into lines, checking that the text
// is well-formed UTF-8, that the lines are the text's lines, that UTF-8 input
// without NUL bytes passes through unchanged, and that the table-driven GB18030 and Big5
// decoders agree with the system iconv.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/decode.h"
#include "iconv_reference.h"
#include "quillora/error.h"
#include "quillora/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// text with CR LF and CR turned into LF and one final LF dropped: what the
// lines joined by LF must give.
std::string normalised(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Only bytes with a NUL, and without a byte-order mark, may be no text.
  const bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" ||
                      bytes.substr(0, 2) == "\xFE\xFF";
  DecodedText d;
  try {
    d = decode_bytes(bytes);
  } catch (const Error&) {
    check(!marked && bytes.find('\0') != std::string_view::npos);
    return 0;
  }
  check(utf8::valid_prefix(d.text) == d.text.size());
  // UTF-8 without NUL bytes passes through; with them, the bytes may be
  // UTF-16 without a mark.
  const bool is_utf8 = utf8::valid_prefix(bytes) == bytes.size();
  if (is_utf8 && !marked && bytes.find('\0') == std::string_view::npos) {
    check(d.text == bytes);
    check(d.encoding == ENC_UTF8);
  }

  std::string joined;
  bool first = true;
  for (std::string_view line : _split_lines(d.text)) {
    check(line.data() >= d.text.data() &&
          line.data() + line.size() <= d.text.data() + d.text.size());
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(line);
  }
  check(joined.find('\r') == std::string::npos);
  check(joined == normalised(d.text));

  static test::Iconv gb("GB18030");
  static test::Iconv big5("BIG5");
  std::optional<std::string> gb_ours = _decode_gb18030(bytes);
  if (gb.ok()) check(gb_ours == gb(bytes));
  DecodedText lenient = _decode_gb18030_lenient(bytes);
  check(utf8::valid_prefix(lenient.text) == lenient.text.size());
  if (gb_ours) check(lenient.text == *gb_ours);
  // Plain Big5 is a subset of what iconv's Big5 accepts.
  std::optional<std::string> big5_ours = _decode_big5(bytes);
  if (big5_ours && big5.ok()) check(big5_ours == big5(bytes));
  return 0;
}
