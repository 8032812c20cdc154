// Cleaned-text records: stored form and completion of missing records.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "cleaned/clean_cache.h"
#include "engine_internals.h"
#include "quillora/utf8.h"
#include "test_library.h"

using namespace quillora;

namespace {

struct Lib : test::Library {
  Lib() : test::Library("") {}
  Connection& conn = get_conn(db);

  int64_t add_book(const std::string& name, const std::vector<std::string>& lines) {
    conn.prepare("INSERT INTO books (path, name, line_count) VALUES (?, ?, ?)")
        .bind(1, "/lib/" + name)
        .bind(2, name)
        .bind(3, static_cast<int64_t>(lines.size()))
        .run();
    int64_t id = conn.last_insert_rowid();
    for (size_t k = 0; k < lines.size(); ++k)
      conn.prepare("INSERT INTO lines (file_id, line_no, text) VALUES (?, ?, ?)")
          .bind(1, id)
          .bind(2, static_cast<int64_t>(k))
          .bind(3, lines[k])
          .run();
    conn.commit();
    return id;
  }
};

}  // namespace

TEST(CleanRecord, PackedTextsAndOffsetsRoundTripAndDamageIsRefused) {
  std::string packed = _pack_clean("天地玄黄");
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);  // zlib header
  EXPECT_EQ(_unpack_clean(packed, true), "天地玄黄");
  EXPECT_EQ(_unpack_clean("旧版明文", false), "旧版明文");
  EXPECT_FALSE(_pack_clean("").empty());
  EXPECT_EQ(_unpack_clean(_pack_clean(""), true), "");

  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_THROW(_unpack_clean(damaged, true), Error);
  EXPECT_THROW(_unpack_clean(packed.substr(0, packed.size() - 3), true), Error);
  EXPECT_THROW(_unpack_clean(_pack_clean("\xff\xfe"), true), Error);  // not UTF-8

  std::vector<int32_t> offs{0, 4, 4, -1, std::numeric_limits<int32_t>::max()};
  std::string bytes = _offsets_to_bytes(offs);
  EXPECT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x04\x00\x00\x00", 4));
  EXPECT_EQ(_offsets_from_bytes(bytes), offs);
  EXPECT_EQ(_clean_offsets_array(std::vector<int64_t>{0, 4, 4}), (std::vector<int32_t>{0, 4, 4}));
  EXPECT_THROW(_clean_offsets_array(std::vector<int64_t>{int64_t{1} << 31}), Error);

  EXPECT_EQ(_char_set("黄天地玄黄a"), "a地天玄黄");
  EXPECT_EQ(_char_set(""), "");
}

TEST(CleanRecord, OffsetsBeyond32BitsAreRefused) {
  CharMap m;
  CleanText ct;
  ct.length = std::numeric_limits<int32_t>::max() - 1;
  append_clean_line(m, "天", ct);
  EXPECT_THROW(append_clean_line(m, "地玄", ct), Error);
}

TEST(CleanRecord, BuildCreatesCompletesAndReports) {
  Lib lib;
  CharMap m = CharMap::from_rows({"玄玅"});
  int64_t a = lib.add_book("a.txt", {"天地，玅黄。", "", "宇宙 洪荒"});
  int64_t empty = lib.add_book("empty.txt", {});
  int64_t old = lib.add_book("old.txt", {"ignored"});
  lib.conn.prepare("INSERT INTO book_clean (file_id, text, offsets, chars) VALUES (?, '旧文', x'00000000', '')")
      .bind(1, old)
      .run();
  lib.conn.commit();

  std::vector<std::pair<int, int>> calls;
  EXPECT_EQ(build_clean_cache(lib.conn, m, [&](int d, int t) { calls.emplace_back(d, t); }), 3);
  EXPECT_TRUE(calls.empty());

  Stmt s(lib.conn, "SELECT text, offsets, chars FROM book_clean WHERE file_id = ?");
  s.bind(1, a);
  ASSERT_TRUE(s.step());
  ASSERT_TRUE(s.col_is_blob(0));
  EXPECT_EQ(_unpack_clean(s.col_blob(0), true), "天地玄黄宇宙洪荒");
  EXPECT_EQ(_offsets_from_bytes(s.col_blob(1)), (std::vector<int32_t>{0, 4, 4}));
  EXPECT_EQ(s.col_blob(1).size(), 12u);
  EXPECT_EQ(s.col_text(2), _char_set("天地玄黄宇宙洪荒"));
  s.reset();

  s.bind(1, empty);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(_unpack_clean(s.col_blob(0), true), "");
  EXPECT_EQ(s.col_blob(1).size(), 0u);
  EXPECT_FALSE(s.col_is_null(1));
  EXPECT_EQ(s.col_text(2), "");
  s.reset();

  s.bind(1, old);  // plain text kept as it was, chars completed
  ASSERT_TRUE(s.step());
  EXPECT_FALSE(s.col_is_blob(0));
  EXPECT_EQ(s.col_text(0), "旧文");
  EXPECT_EQ(s.col_text(2), "文旧");
  s.reset();

  // Second run: only the empty book is counted again.
  EXPECT_EQ(build_clean_cache(lib.conn, m), 1);
}

TEST(CleanRecord, ProgressEveryHundredBuilt) {
  Lib lib;
  for (int i = 0; i < 250; ++i) lib.add_book("b" + std::to_string(i) + ".txt", {"天"});
  std::vector<std::pair<int, int>> calls;
  EXPECT_EQ(build_clean_cache(lib.conn, CharMap(), [&](int d, int t) { calls.emplace_back(d, t); }), 250);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{100, 250}, {200, 250}}));
}

TEST(CleanRecord, DamagedRecordFailsTheWholeRun) {
  Lib lib;
  lib.add_book("b.txt", {"地"});  // built first, then the run fails
  int64_t a = lib.add_book("a.txt", {"天"});
  lib.conn.prepare("INSERT INTO book_clean (file_id, text, offsets, chars) VALUES (?, x'789c0000', x'', '')")
      .bind(1, a)
      .run();
  lib.conn.commit();
  EXPECT_THROW(build_clean_cache(lib.conn, CharMap()), Error);
  EXPECT_FALSE(lib.conn.in_transaction());
  Stmt s(lib.conn, "SELECT COUNT(*) FROM book_clean");
  s.step();
  EXPECT_EQ(s.col_int(0), 1);  // b's record was not kept
}

// The pair filters of a held text: a term never misses a segment it begins
// in, whatever its length and wherever it lies (across a segment boundary,
// in the short last segment, longer than a segment), while most segments
// of a term that is not there are told apart.
TEST(PairFilter, MarksEverySegmentATermBeginsInAndFewOthers) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (bool wide : {false, true}) {
    std::u32string text;
    const int64_t n = 20 * CleanEntry::PAIR_SEGMENT + 37;
    for (int64_t k = 0; k < n; ++k) {
      // Skewed towards the first characters, as real texts are; above U+FFFF
      // for the wide text.
      const int r = std::min(pick(0, 2999), pick(0, 2999));
      text += static_cast<char32_t>((wide ? 0x20000 : 0x4E00) + r);
    }
    CleanEntryPtr e = make_clean_entry(utf8::from_u32(text), {0});
    ASSERT_EQ(e->length, n);
    std::vector<uint64_t> mask;
    auto marked = [&](int64_t j) { return (mask[static_cast<size_t>(j / 64)] >> (j % 64) & 1) != 0; };
    for (int trial = 0; trial < 3000; ++trial) {
      const int64_t len = trial % 10 == 0 ? pick(500, 700) : pick(1, 8);
      int64_t p = trial % 7 == 0 ? (pick(1, 20) * CleanEntry::PAIR_SEGMENT - pick(1, 4)) : pick(0, static_cast<int>(n - 1));
      p = std::clamp<int64_t>(p, 0, n - len);
      ASSERT_TRUE(e->start_segments(std::u32string_view(text).substr(static_cast<size_t>(p), static_cast<size_t>(len)), mask));
      ASSERT_EQ(mask.size(), static_cast<size_t>((e->segments() + 63) / 64));
      ASSERT_TRUE(marked(p / CleanEntry::PAIR_SEGMENT)) << "length " << len << " at " << p;
    }
    // Pairs of rarer characters of the text: almost all never meet.
    int64_t segments_marked = 0, asked = 0;
    for (int trial = 0; trial < 400; ++trial) {
      std::u32string absent = {static_cast<char32_t>((wide ? 0x20000 : 0x4E00) + pick(1000, 2999)),
                               static_cast<char32_t>((wide ? 0x20000 : 0x4E00) + pick(1000, 2999))};
      e->start_segments(absent, mask);
      for (int64_t j = 0; j < e->segments(); ++j) segments_marked += marked(j);
      asked += e->segments();
    }
    EXPECT_LT(segments_marked, asked / 10);
    EXPECT_FALSE(e->start_segments(std::u32string(CleanEntry::PAIR_SEGMENT * 21, U'a'), mask));
    EXPECT_TRUE(e->start_segments(text.substr(5, 1), mask));
    EXPECT_EQ(mask.back(), (uint64_t{1} << e->segments()) - 1);
  }
}

// Line offsets as held for searching, in each of their forms (one-byte
// steps, two-byte steps, plain), answer as the plain list does.
TEST(LineOffsetsHeld, SameAnswersInEveryForm) {
  std::mt19937 rng(3);
  auto lines = [&](int n, int longest) {
    std::vector<int32_t> out;
    int32_t at = 0;
    for (int k = 0; k < n; ++k) {
      out.push_back(at);
      at += std::uniform_int_distribution<int>(0, longest)(rng);
    }
    return out;
  };
  const std::vector<std::vector<int32_t>> cases = {
      {}, {0}, {0, 0, 0}, lines(100, 40), lines(70, 255), lines(90, 256), lines(65, 70000), {5, 300, 300, 301}};
  for (const auto& offsets : cases) {
    LineOffsets held(offsets);
    ASSERT_EQ(held.size(), offsets.size());
    for (size_t k = 0; k < offsets.size(); ++k) ASSERT_EQ(held.at(k), offsets[k]);
    const int64_t end = offsets.empty() ? 10 : offsets.back() + 10;
    for (int64_t pos = -1; pos < end; pos += 1 + pos / 500) {
      auto it = std::upper_bound(offsets.begin(), offsets.end(), pos);
      ASSERT_EQ(held.line_of(pos), static_cast<int64_t>(it - offsets.begin()) - 1) << "at " << pos;
    }
  }
}

// A held text gives back exactly the code points it was made from, whatever
// the mix of one- to four-byte forms and wherever a run of three-byte
// characters starts or stops; a damaged form anywhere in a long run of
// sound ones is refused.
TEST(CleanEntryHeld, SameCodePointsAndDamageRefusedAnywhere) {
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    std::u32string text;
    const int n = pick(0, 300);
    for (int k = 0; k < n; ++k) {
      const int r = pick(0, 99);
      if (r < 80) text += static_cast<char32_t>(0x4E00 + pick(0, 5000));  // three bytes
      else if (r < 88) text += static_cast<char32_t>('a' + pick(0, 25));
      else if (r < 94) text += static_cast<char32_t>(0xC0 + pick(0, 200));  // two bytes
      else if (r < 97) text += static_cast<char32_t>(0x20000 + pick(0, 500));
      else text += static_cast<char32_t>(0xE000 + pick(0, 100));  // three bytes, seldom seen
    }
    CleanEntryPtr e = make_clean_entry(utf8::from_u32(text), {0});
    EXPECT_EQ(e->length, static_cast<int64_t>(text.size()));
    EXPECT_TRUE(e->to_u32() == text) << "round " << round;
  }

  std::string run;
  for (int k = 0; k < 200; ++k) run += utf8::from_u32(std::u32string(1, static_cast<char32_t>(0x6C34 + k % 7)));
  const std::vector<std::string> damage = {
      "\xE0\x80\x80",  // overlong
      "\xED\xA0\x80",  // a surrogate
      "\xE6\xB0",      // cut short
      "\xE6\x28\xB0",  // a continuation byte missing
      "\x80",          // a stray continuation byte
      "\xF8\x88\x80\x80\x80",
  };
  for (const std::string& bad : damage) {
    for (size_t at : {size_t{0}, size_t{3}, size_t{24}, size_t{27}, size_t{300}, run.size()}) {
      std::string bytes = run;
      bytes.insert(at, bad);
      EXPECT_THROW(make_clean_entry(bytes, {0}), Error) << "at " << at;
    }
  }
}
