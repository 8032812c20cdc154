// is_word_char against hand-picked Unicode 16.0 code points.
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using quillora::is_word_char;

// Checks is_word_char in two ways: a table of single code points samples the categories and the
// edges of ranges, and a sweep walks ASCII and whole ranges to catch gaps the samples would miss.
// Each expected answer is written out in the test. The descriptions serve only to make a failure
// readable. The two tests share no mutable state and can run in either order.
struct Case {
  char32_t cp;
  bool word;
  const char* what;
};

// Pads to at least four digits and grows when needed: 0x41 gives U+0041, 0x10FFFF gives U+10FFFF.
// The widest value, U+FFFFFFFF, takes 11 bytes with its terminator, so the buffer of 16 is enough.
std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// The rows follow one rule: letters (L*) and numbers (N*) are word characters, everything else is
// not, and U+005F is the single exception. A new row should give its category in the description
// so that it can be checked against this rule. Neighbours with opposite answers pin a boundary, as
// 0x2EE5D and 0x2EE5E do for the end of Extension I. Surrogates and values past U+10FFFF are
// listed because a char32_t can hold them, and they must give false.
constexpr Case kCases[] = {
    // ASCII
    {U'A', true, "Latin capital A (Lu)"},
    {U'Z', true, "Latin capital Z (Lu)"},
    {U'a', true, "Latin small a (Ll)"},
    {U'z', true, "Latin small z (Ll)"},
    {U'0', true, "digit zero (Nd)"},
    {U'9', true, "digit nine (Nd)"},
    {U'_', true, "low line (Pc, the one exception)"},
    {U' ', false, "space (Zs)"},
    {U'\t', false, "tab (Cc)"},
    {U'\n', false, "line feed (Cc)"},
    {U'-', false, "hyphen-minus (Pd)"},
    {U'.', false, "full stop (Po)"},
    {U'$', false, "dollar sign (Sc)"},
    {0x0000, false, "NUL (Cc)"},
    {0x007F, false, "DEL (Cc)"},
    // Latin-1 and beyond
    {0x00A0, false, "no-break space (Zs)"},
    {0x00B2, true, "superscript two (No)"},
    {0x00E9, true, "e with acute, precomposed (Ll)"},
    {0x0301, false, "combining acute accent (Mn)"},
    {0x0378, false, "unassigned (Cn)"},
    {0x203F, false, "undertie (Pc other than _)"},
    {0x200B, false, "zero width space (Cf)"},
    {0xFEFF, false, "byte order mark (Cf)"},
    {0xFE0F, false, "variation selector 16 (Mn)"},
    {0xE0100, false, "variation selector 17 (Mn)"},
    {0xFFFD, false, "replacement character (So)"},
    {0xE000, false, "private use (Co)"},
    {0xF0000, false, "supplementary private use (Co)"},
    {0xD800, false, "high surrogate (Cs)"},
    {0xDFFF, false, "low surrogate (Cs)"},
    {0xFFFF, false, "noncharacter (Cn)"},
    {0x10FFFF, false, "last code point, noncharacter (Cn)"},
    {0x110000, false, "beyond U+10FFFF"},
    {0xFFFFFFFF, false, "far beyond U+10FFFF"},
    // CJK punctuation and symbols
    {0xFF0C, false, "fullwidth comma ， (Po)"},
    {0x3001, false, "ideographic comma 、 (Po)"},
    {0x3002, false, "ideographic full stop 。 (Po)"},
    {0x3000, false, "ideographic space 　 (Zs)"},
    {0x300A, false, "left double angle bracket 《 (Ps)"},
    {0x30FB, false, "katakana middle dot ・ (Po)"},
    {0xFF3F, false, "fullwidth low line ＿ (Pc)"},
    {0x2F00, false, "Kangxi radical one ⼀ (So)"},
    {0x2FF0, false, "ideographic description character ⿰ (So)"},
    // CJK letters and numbers
    {0x3005, true, "ideographic iteration mark 々 (Lm)"},
    {0x3006, true, "ideographic closing mark 〆 (Lo)"},
    {0x3007, true, "ideographic number zero 〇 (Nl)"},
    {0x3021, true, "Hangzhou numeral one 〡 (Nl)"},
    {0x216B, true, "Roman numeral twelve Ⅻ (Nl)"},
    {0x2460, true, "circled digit one ① (No)"},
    {0xFF21, true, "fullwidth capital A Ａ (Lu)"},
    {0xFF10, true, "fullwidth digit zero ０ (Nd)"},
    {0x3042, true, "hiragana a あ (Lo)"},
    {0x4E00, true, "CJK ideograph 一 (Lo)"},
    {0x6587, true, "CJK ideograph 文 (Lo)"},
    {0x9FFF, true, "last CJK unified ideograph in the BMP (Lo)"},
    {0x3400, true, "CJK Extension A first (Lo)"},
    {0xF900, true, "CJK compatibility ideograph (Lo)"},
    {0x20000, true, "CJK Extension B first (Lo)"},
    {0x2A6DF, true, "CJK Extension B last (Lo)"},
    {0x31350, true, "CJK Extension H first (Lo, Unicode 15.0)"},
    {0x2EBF0, true, "CJK Extension I first (Lo, Unicode 15.1)"},
    {0x2EE5D, true, "CJK Extension I last (Lo, Unicode 15.1)"},
    {0x2EE5E, false, "just after CJK Extension I (Cn)"},
    // New in Unicode 16.0
    {0x1C89, true, "Cyrillic capital letter TJE (Lu, 16.0)"},
    {0x1C8A, true, "Cyrillic small letter TJE (Ll, 16.0)"},
    {0x10D50, true, "Garay capital letter A (Lu, 16.0)"},
    {0x10D40, true, "Garay digit zero (Nd, 16.0)"},
    {0x105C0, true, "Todhri letter A (Lo, 16.0)"},
};

TEST(WordChar, ListedCharactersAreWordCharactersOrNot) {
  for (const Case& c : kCases) {
    // A non-fatal check, so one run reports every wrong row.
    EXPECT_EQ(is_word_char(c.cp), c.word) << hex(c.cp) << " " << c.what;
  }
}

TEST(WordChar, AsciiAndWholeRangesFollowTheirCategories) {
  // In ASCII exactly [A-Za-z0-9_] are word characters.
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    // Spelled out as literal ranges so that the expectation does not depend on the function under
    // test. The neighbours of each range are covered too: '@' (0x40) and '[' (0x5B) must both be
    // false.
    const bool expected = (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
                          (cp >= U'0' && cp <= U'9') || cp == U'_';
    EXPECT_EQ(is_word_char(cp), expected) << hex(cp);
  }
  struct Range {
    char32_t first, last;
    bool word;
    const char* what;
  };
  // A range belongs here only if all its code points share one answer. The block around U+3000
  // could not be a row, since U+3002 is false and U+3005 is true.
  constexpr Range kRanges[] = {
      {0x4E00, 0x9FFF, true, "CJK Unified Ideographs"},
      {0x20000, 0x2A6DF, true, "CJK Extension B"},
      {0x2EBF0, 0x2EE5D, true, "CJK Extension I"},
      {0xD800, 0xDFFF, false, "surrogates"},
      {0xE000, 0xF8FF, false, "private use area"},
      {0xFE00, 0xFE0F, false, "variation selectors"},
      {0xE0100, 0xE01EF, false, "variation selectors supplement"},
      {0x0300, 0x036F, false, "combining diacritical marks"},
      {0x110000, 0x110FFF, false, "beyond U+10FFFF"},
  };
  for (const Range& r : kRanges) {
    // Both ends are included. A last of 0xFFFFFFFF would never end the loop, because cp would wrap
    // to 0.
    for (char32_t cp = r.first; cp <= r.last; ++cp) {
      // Only a mismatch reaches the test framework; Extension B alone has 42,720 code points.
      if (is_word_char(cp) != r.word) {
        ADD_FAILURE() << hex(cp) << " in " << r.what << " should "
                      << (r.word ? "" : "not ") << "be a word char";
        // Leaves the inner loop only: a range that is wrong throughout gives one failure, naming
        // its first bad code point, and the remaining ranges are still checked.
        break;
      }
    }
  }
}

}  // namespace
