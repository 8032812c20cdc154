#include "help/html_references.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quillora::app {
namespace {

struct NamedReference {
  std::string_view name;
  char32_t first;
  char32_t second;  // 0: the name stands for one code point
};

// HTML5_ENTITIES, sorted by name in byte order, generated at build time.
#include "html_entities_table.inc"

// The longest name in the table is 31 letters and digits and a semicolon.
constexpr std::size_t LONGEST_NAME = 32;

// What &#x80; to &#x9F; stand for (0: the number's own character).
constexpr std::array<char16_t, 32> C1_REPLACEMENTS = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

const NamedReference* find_name(std::string_view name) {
  const auto* end = HTML5_ENTITIES + HTML5_ENTITY_COUNT;
  const auto* it = std::lower_bound(HTML5_ENTITIES, end, name,
                                    [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

bool is_ascii_alnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

int digit_value(QChar c, int base) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

void append_code_point(QString& out, char32_t cp) {
  if (QChar::requiresSurrogates(cp)) {
    out.append(QChar(QChar::highSurrogate(cp)));
    out.append(QChar(QChar::lowSurrogate(cp)));
  } else {
    out.append(QChar(static_cast<char16_t>(cp)));
  }
}

// The character a numeric reference stands for.
char32_t numeric_reference_value(char32_t n) {
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return 0xFFFD;
  if (n >= 0x80 && n <= 0x9F && C1_REPLACEMENTS[n - 0x80] != 0) return C1_REPLACEMENTS[n - 0x80];
  return n;
}

// Decodes a numeric reference whose "&#" ends before text[i]; returns the
// index after it, or i when no digit follows (the text stays as it is).
qsizetype decode_numeric(QStringView text, qsizetype i, QString& out) {
  int base = 10;
  qsizetype j = i;
  if (j < text.size() && (text[j] == u'x' || text[j] == u'X')) {
    base = 16;
    ++j;
  }
  const qsizetype digits_start = j;
  char32_t n = 0;
  for (int d; j < text.size() && (d = digit_value(text[j], base)) >= 0; ++j) {
    // Past the last code point the value no longer matters: keep it there.
    n = std::min<char32_t>(n * base + d, 0x110000);
  }
  if (j == digits_start) return i;
  if (j < text.size() && text[j] == u';') ++j;
  append_code_point(out, numeric_reference_value(n));
  return j;
}

// Decodes a named reference whose "&" ends before text[i]; returns the
// index after it, or i when the text there spells no name.
qsizetype decode_named(QStringView text, qsizetype i, QString& out) {
  std::array<char, LONGEST_NAME> name{};
  std::size_t len = 0;
  qsizetype j = i;
  while (j < text.size() && len < LONGEST_NAME - 1 && is_ascii_alnum(text[j])) {
    name[len++] = static_cast<char>(text[j++].unicode());
  }
  if (len == 0) return i;
  const NamedReference* found = nullptr;
  qsizetype after = i;
  if (j < text.size() && text[j] == u';') {
    name[len] = ';';
    found = find_name(std::string_view(name.data(), len + 1));
    after = j + 1;
  }
  // Otherwise the longest name without semicolon that the letters begin with.
  for (std::size_t n = len; found == nullptr && n > 0; --n) {
    found = find_name(std::string_view(name.data(), n));
    after = i + static_cast<qsizetype>(n);
  }
  if (found == nullptr) return i;
  append_code_point(out, found->first);
  if (found->second != 0) append_code_point(out, found->second);
  return after;
}

}  // namespace

QString decode_html_references(QStringView text) {
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype amp = text.indexOf(u'&', i);
    if (amp < 0) {
      out.append(text.mid(i));
      break;
    }
    out.append(text.mid(i, amp - i));
    const qsizetype next = amp + 1;
    qsizetype after = next;
    if (next < text.size() && text[next] == u'#') {
      after = decode_numeric(text, next + 1, out);
      if (after == next + 1) after = next;
    } else {
      after = decode_named(text, next, out);
    }
    if (after == next) out.append(u'&');
    i = after;
  }
  return out;
}

}  // namespace quillora::app
