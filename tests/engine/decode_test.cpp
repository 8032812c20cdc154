#include "text/decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "iconv_reference.h"
#endif
#include "quillora/error.h"
#include "quillora/utf8.h"
#include "test_util.h"

namespace quillora {
namespace {

// "EF BB BF 41" -> the four bytes.
std::string hex(std::string_view h) {
  std::string out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : h) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。 in GBK; not plain Big5 (C8 D5).
const std::string kGbkText =
    hex("ccecb5d8d0febbc6a3acd3eed6e6bae9bbc4a1a3c8d5d4c2d3afeabea3acb3bdcbdec1d0d5c5a1a3");
// 天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。 in Big5; GB18030 reads it as other, rarer characters.
const std::string kBig5Text =
    hex("a4d1a661a5c8b6c0a141a674a97aac78afeea143a4e9a4ebacd5cccaa141a8b0b14aa643b169a143");
// 一 in Big5; a private-use character in GB18030. Repeated, it stays far
// from UTF-8 (A4 is no lead byte), unlike 天 (A4 D1), whose D1 A4 pairs are
// well-formed UTF-8.
const std::string kBig5One = hex("a440");

struct DecodeCase {
  std::string bytes;
  std::string text;
  std::string encoding;
};

void expect_decodes(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    DecodedText d = decode_bytes(c.bytes);
    EXPECT_EQ(d.text, c.text) << "bytes " << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << "bytes " << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeBytes, ByteOrderMarksAndUtf8) {
  expect_decodes({
      {"", "", ENC_UTF8},
      {"plain \xE5\xA4\xA9", "plain \xE5\xA4\xA9", ENC_UTF8},
      // A byte-order mark after the start is an ordinary character.
      {hex("41 EF BB BF"), "A\uFEFF", ENC_UTF8},
      {hex("EF BB BF"), "", ENC_UTF8_SIG},
      {hex("EF BB BF EF BB BF 41"), "\uFEFFA", ENC_UTF8_SIG},
      {hex("FF FE"), "", ENC_UTF16_LE},
      {hex("FF FE 00 00"), std::string("\0", 1), ENC_UTF16_LE},
      {hex("FF FE 3D D8 00 DE 41 00"), "\U0001F600A", ENC_UTF16_LE},
      {hex("FE FF D8 3D DE 00 00 41"), "\U0001F600A", ENC_UTF16_BE},
      {hex("FE FF FE FF 00 41"), "\uFEFFA", ENC_UTF16_BE},
      // Unpaired surrogates and a final half unit each become U+FFFD.
      {hex("FF FE 00 DC 41 00"), "\uFFFDA", ENC_UTF16_LE},
      {hex("FF FE 3D D8 41 00"), "\uFFFDA", ENC_UTF16_LE},
      {hex("FE FF 00 41 D8 3D"), "A\uFFFD", ENC_UTF16_BE},
      {hex("FF FE 41 00 42"), "A\uFFFD", ENC_UTF16_LE},
      {hex("FE FF 00 41 00"), "A\uFFFD", ENC_UTF16_BE},
  });
}

TEST(DecodeBytes, Utf8AfterBomReplacesEachMaximalSubpart) {
  const std::string bom = hex("EF BB BF");
  const std::string r = "\uFFFD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {hex("61 80 62"), "a" + r + "b"},
      {hex("E0 80"), r + r},                // E0 needs A0..BF next
      {hex("E1 80 41"), r + "A"},           // truncated, one replacement
      {hex("ED A0 80"), r + r + r},         // surrogate
      {hex("F0 90 80"), r},                 // truncated at the end
      {hex("F4 90 80 80"), r + r + r + r},  // above U+10FFFF
      {hex("C0 AF"), r + r},                // overlong
      {hex("F0 8F BF BF"), r + r + r + r},  // overlong
      {hex("F8 88 80 80 80"), r + r + r + r + r},
      {hex("E2 82"), r},
      {hex("F0 9F 98 80 F0 9F"), "\U0001F600" + r},
  };
  for (const auto& c : cases) {
    DecodedText d = decode_bytes(bom + c.bytes);
    EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.encoding, ENC_UTF8_SIG);
  }
}

TEST(Utf8, ValidPrefixStopsAtFirstIllFormedSequence) {
  struct Case {
    std::string bytes;
    size_t valid;
  };
  const std::string ascii20(20, 'x');
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {ascii20 + "\x80", 20},
      {ascii20 + "\xE5\xA4\xA9", 23},
      // Ill-formed bytes at each position of an eight-byte run.
      {"\x80" + ascii20, 0},
      {"12345678\xFF" + ascii20, 8},
      {"1234567\xC0\xAF" + ascii20, 7},
      {hex("61 C0 AF"), 1},        // overlong
      {hex("E0 9F BF"), 0},        // overlong three-byte form
      {hex("F0 8F BF BF"), 0},     // overlong four-byte form
      {hex("61 62 ED A0 80"), 2},  // surrogate
      {hex("F4 90 80 80"), 0},     // above U+10FFFF
      {hex("F4 8F BF BF"), 4},     // U+10FFFF
      {hex("EF BF BF"), 3},        // U+FFFF
      {hex("E5 A4 A9 E5 A4"), 3},  // truncated
      {hex("E5 41 A9"), 0},        // not a continuation
      {hex("C2"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid_prefix(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeBytes, ContestBetweenGb18030AndBig5) {
  const std::string gbk_text = "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。";
  const std::string big5_text = "天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。";
  expect_decodes({
      {kGbkText, gbk_text, ENC_GB18030},
      {kBig5Text, big5_text, ENC_BIG5},
      // Only the first 30,000 code points are scored. B0A2 A440 is one
      // common character for each decoder; A440 alone only for Big5, B0A2
      // alone only for GB18030. Big5 leads by one at the 30,000th code point.
      {std::string(27999, 'a') + repeat(hex("B0A2 A440"), 1000) + hex("A440 B0A2"),
       std::string(27999, 'a') + repeat("陝一", 1000) + "一陝", ENC_BIG5},
      // 601 common characters of 30,000 pass the threshold; exactly 0.02
      // (600 of 30,000) does not, and GB18030, which decoded first, is kept.
      {std::string(29399, 'a') + repeat(kBig5One, 1000),
       std::string(29399, 'a') + repeat("一", 1000), ENC_BIG5},
      {std::string(29400, 'a') + repeat(kBig5One, 1000),
       *_decode_gb18030(std::string(29400, 'a') + repeat(kBig5One, 1000)), ENC_GB18030},
      // UTF-8 with one bad byte is not UTF-8: neither GB18030 nor Big5 reads
      // it, so it ends in the lenient decoder.
      {hex("e5a4a9e59cb0e78e84e9bb84 ff"),
       *_decode_gb18030(hex("e5a4a9e59cb0e78e84e9bb84")) + "\uFFFD", ENC_GB18030_FALLBACK},
      {hex("81 20 80 B0 A1"), "\uFFFD \uFFFD啊", ENC_GB18030_FALLBACK},
  });
}

// n common characters in UTF-8, lines of 20 characters.
std::string utf8_book(size_t n) {
  const std::u32string chars = utf8::to_u32(COMMON_CHARS);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    utf8::append(out, chars[(i * 7) % chars.size()]);
    if (i % 20 == 19) out += "\r\n";
  }
  return out;
}

// What the GB18030 and Big5 contest makes of bytes: what every file that
// is not (nearly) UTF-8 still gets.
DecodedText contest(std::string_view bytes) {
  return _pick_candidate(bytes, _decode_gb18030(bytes), _decode_big5(bytes));
}

TEST(DecodeBytes, NearUtf8AtAndAroundTheThreshold) {
  // A file without a mark that is UTF-8 but for at most one malformed
  // sequence per 100 well-formed multi-byte ones is read as UTF-8, each
  // malformed sequence a U+FFFD; past that it goes to the contest as before.
  // (In the GB18030 and Big5 books of the import benchmark, at least 78 of
  // every 100 non-ASCII sequences are malformed as UTF-8.)
  const std::string r = "\uFFFD";
  const std::string bad7 = hex("80 81 82 83 84 85 86");  // seven stray bytes, seven sequences
  const std::string book = utf8_book(5000);
  const std::string gbk_book = repeat(kGbkText + "\r\n", 200);
  const std::string big5_book = repeat(kBig5Text + "\r\n", 200);
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    size_t replaced;
  };
  const std::vector<Case> fallback = {
      {"100 well-formed, 1 malformed", utf8_book(100) + hex("FF"), utf8_book(100) + r, 1},
      {"200 well-formed, 2 malformed", hex("C0") + utf8_book(200) + hex("F5"), r + utf8_book(200) + r, 2},
      {"a line with 7 bad bytes in a 5,000-character book", book.substr(0, 3000) + bad7 + book.substr(3000),
       book.substr(0, 3000) + repeat(r, 7) + book.substr(3000), 7},
      {"the last character cut short", book + hex("E5 A4"), book + r, 1},
      {"a stray Latin-1 byte", utf8_book(300) + "caf" + hex("E9") + "\r\n", utf8_book(300) + "caf" + r + "\r\n", 1},
  };
  for (const auto& c : fallback) {
    DecodedText d = decode_bytes(c.bytes);
    EXPECT_EQ(d.encoding, ENC_UTF8_FALLBACK) << c.what;
    EXPECT_EQ(d.replaced, c.replaced) << c.what;
    EXPECT_TRUE(d.text == c.text) << c.what;
  }

  const std::vector<std::pair<const char*, std::string>> as_before = {
      {"99 well-formed, 1 malformed", utf8_book(99) + hex("FF")},
      {"200 well-formed, 3 malformed", hex("C0") + utf8_book(200) + hex("F5 FF")},
      {"a GBK chapter in a UTF-8 book", book + gbk_book.substr(0, 2000)},
      {"GBK", gbk_book},
      {"Big5", big5_book},
      {"one GBK character", hex("CC EC")},
  };
  for (const auto& [what, bytes] : as_before) {
    DecodedText d = decode_bytes(bytes);
    DecodedText today = contest(bytes);
    EXPECT_EQ(d.encoding, today.encoding) << what;
    EXPECT_TRUE(d.text == today.text) << what;
  }
  EXPECT_EQ(decode_bytes(gbk_book).encoding, ENC_GB18030);
  EXPECT_EQ(decode_bytes(big5_book).encoding, ENC_BIG5);
}

// utf8 as UTF-16 code units, little- or big-endian, without a mark.
std::string utf16(std::string_view utf8_text, bool big_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (char32_t cp : utf8::to_u32(utf8_text)) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TEST(DecodeBytes, NulBytesMeanUtf16OrNoText) {
  const std::string poem = repeat("天地玄黄，宇宙洪荒。\r\n", 20);
  // 一 is U+4E00: its unit holds a NUL in the other half from ASCII's, as
  // many as the line breaks here; 𠀀 is a surrogate pair (D840 DC00).
  const std::string with_one = repeat("一二三四，五六七八。𠀀\r\n", 20);
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;      // "" when the file is no text
    std::string encoding;
  };
  const std::vector<Case> cases = {
      {"UTF-16 LE without a mark", utf16(poem, false), poem, ENC_UTF16_LE},
      {"UTF-16 BE without a mark", utf16(poem, true), poem, ENC_UTF16_BE},
      {"UTF-16 LE with U+4E00 and a pair", utf16(with_one, false), with_one, ENC_UTF16_LE},
      {"UTF-16 BE with U+4E00 and a pair", utf16(with_one, true), with_one, ENC_UTF16_BE},
      {"English UTF-16: no common characters", utf16(repeat("Hello, world.\r\n", 20), false), "", ""},
      {"UTF-16 cut in the middle of a unit", utf16(poem, false).substr(1), "", ""},
      {"UTF-16 with a lone surrogate", utf16(poem, false) + hex("00 D8") + utf16(poem, false), "", ""},
      {"UTF-16 with a NUL unit", utf16(poem, false) + hex("00 00"), "", ""},
      {"UTF-32 LE", hex("29 59 00 00 30 57 00 00 0D 00 00 00 0A 00 00 00"), "", ""},
      {"a program", hex("7F 45 4C 46 02 01 01 00 00 00 00 00 00 00 00 00 03 00 3E 00"), "", ""},
      {"UTF-8 text with one NUL", poem + std::string(1, '\0') + poem, "", ""},
      {"GBK text padded with NULs", kGbkText + std::string(64, '\0'), "", ""},
  };
  for (const auto& c : cases) {
    if (c.encoding.empty()) {
      try {
        decode_bytes(c.bytes);
        ADD_FAILURE() << "decoded: " << c.what;
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), NOT_TEXT_ERROR) << c.what;
      }
      continue;
    }
    DecodedText d = decode_bytes(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << c.what;
    EXPECT_TRUE(d.text == c.text) << c.what;
    EXPECT_EQ(d.replaced, 0u) << c.what;
  }
}

TEST(DecodeBytes, EqualScoresGoToGb18030) {
  // B0A2 is 阿 in GB18030 and rare in Big5; A440 is 一 in Big5 and a private
  // use character in GB18030. One common character out of two either way.
  const std::string bytes = hex("B0 A2 A4 40");
  ASSERT_EQ(*_decode_big5(bytes), "陝一");
  DecodedText d = decode_bytes(bytes);
  EXPECT_EQ(d.encoding, ENC_GB18030);
  EXPECT_EQ(d.text, *_decode_gb18030(bytes));
  EXPECT_EQ(d.text.substr(0, 3), "阿");
}

TEST(PickCandidate, ScoreThresholdAndFallbackOrder) {
  const std::string filler99(99, 'x');
  const std::string filler98(98, 'x');
  const std::string filler97(97, 'x');
  struct Case {
    std::optional<std::string> gb18030;
    std::optional<std::string> big5;
    std::string text;
    std::string encoding;
  };
  const std::vector<Case> cases = {
      // Every two-byte GB18030 code is defined, so any plain Big5 file also
      // decodes as GB18030: only here can Big5 be the sole decoding.
      {std::nullopt, "xyz", "xyz", ENC_BIG5},
      {"xyz", "xyz天", "xyz天", ENC_BIG5},
      {"天a", "地b", "天a", ENC_GB18030},
      // 0.03 beats 0.01 and passes the threshold...
      {"天" + filler99, "天地玄" + filler97, "天地玄" + filler97, ENC_BIG5},
      // ...0.02 does not pass it, and the first decoding is taken.
      {"天" + filler99, "天地" + filler98, "天" + filler99, ENC_GB18030},
      {"", "", "", ENC_GB18030},
      {std::nullopt, std::nullopt, "啊", ENC_GB18030_FALLBACK},
  };
  for (const auto& c : cases) {
    DecodedText d = _pick_candidate(hex("B0 A1"), c.gb18030, c.big5);
    EXPECT_EQ(d.text, c.text) << c.text;
    EXPECT_EQ(d.encoding, c.encoding) << c.text;
  }
}

TEST(Gb18030, StrictDecodingRefusesWhatLenientReplaces) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string bytes;
    std::optional<std::string> strict;
    std::string lenient;
  };
  const std::vector<Case> cases = {
      {hex("B0 A1 41"), "啊A", "啊A"},
      {hex("81 30 81 30"), "\u0080", "\u0080"},
      {hex("84 31 A4 39"), "\uFFFF", "\uFFFF"},
      {hex("90 30 81 30"), "\U00010000", "\U00010000"},
      {hex("E3 32 9A 35"), "\U0010FFFF", "\U0010FFFF"},
      {hex("FE 51"), "\U00020087", "\U00020087"},
      {hex("80"), std::nullopt, r},
      {hex("FF"), std::nullopt, r},
      {hex("41 B0"), std::nullopt, "A" + r},     // lone lead byte
      {hex("B0 7F"), std::nullopt, r + "\x7F"},  // bad trail byte
      {hex("81 20 80 B0 A1"), std::nullopt, r + " " + r + "啊"},
      // Undefined four-byte codes: one replacement, then on from the next byte.
      {hex("84 31 A5 30 31"), std::nullopt, r + "1" + r + "01"},
      {hex("E3 32 9A 36"), std::nullopt, r + "2" + r + "6"},
      {hex("FE 39 FE 39"), std::nullopt, r + "9" + r + "9"},
      {hex("81 30 81"), std::nullopt, r + "0" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_decode_gb18030(c.bytes), c.strict) << testing::PrintToString(c.bytes);
    DecodedText lenient = _decode_gb18030_lenient(c.bytes);
    EXPECT_EQ(lenient.text, c.lenient) << testing::PrintToString(c.bytes);
    EXPECT_EQ(lenient.encoding, ENC_GB18030_FALLBACK);
  }
}

// The compiled tables against the build machine's iconv, code by code.
// Windows has no iconv; it runs the same compiled tables.
#ifndef _WIN32
TEST(Gb18030, AgreesWithIconvOnEveryCode) {
  test::Iconv conv("GB18030");
  ASSERT_TRUE(conv.ok());
  auto check = [&](std::string code) {
    ASSERT_EQ(_decode_gb18030(code), conv(code)) << testing::PrintToString(code);
  };
  for (int b = 0; b < 256; ++b) check(std::string(1, static_cast<char>(b)));
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0; b2 < 256; ++b2) check({static_cast<char>(b1), static_cast<char>(b2)});
  }
  // All four-byte codes, in one buffer per lead byte where iconv accepts the
  // whole run, code by code otherwise.
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    std::string run;
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          run += {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                  static_cast<char>(b4)};
        }
      }
    }
    std::optional<std::string> whole = conv(run);
    if (whole) {
      ASSERT_EQ(_decode_gb18030(run), whole) << "lead " << b1;
    } else {
      for (size_t i = 0; i < run.size(); i += 4) check(run.substr(i, 4));
    }
  }
}

#endif

TEST(Big5, OnlyPlainBig5Codes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {hex("41 0A 7F"), "A\n\x7F"},
      {hex("A1 40"), "\u3000"},
      {hex("A4 40 C6 7E F9 D5"), "一籲龘"},
      {hex("A3 BF"), "\u02CB"},  // the last code of the symbols' range
      {hex("80"), std::nullopt},
      {hex("FF"), std::nullopt},
      {hex("A3 E1"), std::nullopt},  // euro sign, a vendor addition
      {hex("A3 C0"), std::nullopt},
      {hex("C6 A1"), std::nullopt},  // ETEN extensions
      {hex("C8 FE"), std::nullopt},
      {hex("F9 D6"), std::nullopt},
      {hex("FA 40"), std::nullopt},  // user-defined
      {hex("81 40"), std::nullopt},
      {hex("A4 7F"), std::nullopt},  // bad trail byte
      {hex("A4 A0"), std::nullopt},
      {hex("A4 0A"), std::nullopt},
      {hex("41 A4"), std::nullopt},  // lone lead byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_decode_big5(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

#ifndef _WIN32
TEST(Big5, AgreesWithIconvOnPlainRange) {
  test::Iconv conv("BIG5");
  ASSERT_TRUE(conv.ok());
  int defined = 0;
  for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
    for (int b2 = 0; b2 < 256; ++b2) {
      std::string code = {static_cast<char>(b1), static_cast<char>(b2)};
      std::optional<std::string> ours = _decode_big5(code);
      if (!ours) continue;
      ++defined;
      ASSERT_EQ(ours, conv(code)) << testing::PrintToString(code);
    }
  }
  // 408 symbols, 5,401 frequent and 7,652 less frequent characters.
  EXPECT_EQ(defined, 13461);
}
#endif

TEST(CommonChars, SetHas1231CharactersInOrder) {
  std::u32string set = utf8::to_u32(COMMON_CHARS);
  EXPECT_EQ(set.size(), 1231u);
  for (size_t i = 1; i < set.size(); ++i) EXPECT_LT(set[i - 1], set[i]) << i;
  for (char32_t cp : set) EXPECT_TRUE(is_common_char(cp)) << static_cast<uint32_t>(cp);
  size_t members = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) members += is_common_char(cp);
  EXPECT_EQ(members, 1231u);
}

TEST(CommonChars, RatioCountsEveryCodePoint) {
  EXPECT_EQ(_common_ratio(""), 0.0);
  EXPECT_EQ(_common_ratio("abc"), 0.0);
  EXPECT_EQ(_common_ratio("天地ab"), 0.5);
  EXPECT_EQ(_common_ratio("天x龘\U0001F600"), 0.25);
  EXPECT_EQ(_common_ratio("一龜"), 1.0);  // first and last of the set
}

TEST(SplitLines, BreaksOnlyAtCrLfCrAndLf) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"a", {"a"}},
      {"a\r\n\r\nb\r", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      // Other separators stay inside the line.
      {"a\fb\vc\u0085d\u2028e\u2029f", {"a\fb\vc\u0085d\u2028e\u2029f"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> views = _split_lines(c.text);
    std::vector<std::string> lines(views.begin(), views.end());
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text);
    for (std::string_view v : views) {
      EXPECT_TRUE(v.data() >= c.text.data() &&
                  v.data() + v.size() <= c.text.data() + c.text.size());
    }
  }
}

TEST(ReadText, FilesDecodeToTheirTextAndEncoding) {
  test::TempDir dir;
  const std::vector<DecodeCase> cases = {
      {"", "", ENC_UTF8},
      {kGbkText, "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。", ENC_GB18030},
      {"天地\r\n", "天地\r\n", ENC_UTF8},
      {hex("EF BB BF") + "天地", "天地", ENC_UTF8_SIG},
      {hex("EF BB BF E5 A4 A9 E5 A4"), "天\uFFFD", ENC_UTF8_SIG},
      {hex("FF FE 29 59 30 57"), "天地", ENC_UTF16_LE},
      // Larger than any internal buffer.
      {repeat(kBig5Text, 5000), repeat("天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。", 5000), ENC_BIG5},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("書" + std::to_string(n++) + ".txt");
    test::write_file(path, c.bytes);
    DecodedText d = read_text(path);
    EXPECT_EQ(d.text, c.text) << path;
    EXPECT_EQ(d.encoding, c.encoding) << path;
  }
}

TEST(ReadText, BinaryFileIsNoText) {
  test::TempDir dir;
  const std::string path = dir.file("程序.txt");
  test::write_file(path, hex("4D 5A 90 00 03 00 00 00 04 00 00 00 FF FF 00 00"));
  try {
    read_text(path);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), NOT_TEXT_ERROR);
  }
}

TEST(ReadText, MissingFileOrDirectoryIsAnError) {
  test::TempDir dir;
  for (const std::string& path : {dir.file("missing.txt"), dir.str()}) {
    try {
      read_text(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("无法读取文件 " + path + ": ", 0), 0u) << e.what();
      EXPECT_GT(std::string(e.what()).size(), ("无法读取文件 " + path + ": ").size());
    }
  }
}

}  // namespace
}  // namespace quillora
