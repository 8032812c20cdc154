// Content search: the behaviours a reader relies on, as tables of small
// libraries and queries with the exact records expected. Every row is run
// through the engine and through the plain reference of search_reference.h,
// so a row that fails on one side only points at that side.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include "engine_internals.h"
#include "search/line_map.h"
#include "search/proximity_window.h"
#include "search_reference.h"
#include "test_util.h"

using namespace quillora;
using test::describe;

namespace {

std::string u8(std::u32string_view s) { return utf8::from_u32(s); }

// The brackets keep the term boundaries visible: 嵇康 and 易 give [嵇康][易], while 嵇康易 as one term
// gives [嵇康易]. Comparing these strings therefore checks the split as well as the characters, and a
// failure prints readable text.
std::string terms_text(const std::vector<std::u32string>& terms) {
  std::string out;
  for (const auto& t : terms) out += "[" + u8(t) + "]";
  return out;
}

// The map most rows use: 學 and 国/國 fold to 学 and 囯; 丶 folds to the
// comma 、 and so disappears from cleaned text.
const std::vector<std::string> MAP = {"学學", "囯国國", "、丶"};

// What is done to a book's row in book_clean after a normal import: the row is deleted, its
// character set is emptied, or its packed text is replaced by bytes that do not unpack. The rows
// in lines stay as they were.
enum class Quirk { None, NoRecord, EmptyChars, DamagedRecord };

struct BookDef {
  std::string name;
  std::string folder;
  std::vector<std::string> lines;
  Quirk quirk = Quirk::None;
  // Line numbers, counted from 0, whose rows are deleted from lines after the import. The cleaned
  // record still covers these lines, so a match can point at a line that is gone.
  std::vector<int64_t> deleted_lines = {};
  // Without a value the book is imported under the library's own map. An empty list is something
  // else: a map with no rows, which folds nothing.
  std::optional<std::vector<std::string>> import_map = std::nullopt;  // map in force at import
};

// A temporary library built from a row's books. The order of the members matters: dir gives the
// path for db, and db is needed to open conn. The destructor's body runs before the members are
// destroyed, so the connection is closed before dir goes.
struct Library {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& conn = get_conn(db);
  CharMap cmap;
  std::vector<int64_t> ids;

  Library(const std::vector<std::string>& map_rows, const std::vector<BookDef>& books)
      : cmap(CharMap::from_rows(map_rows)) {
    // The cache is shared by the whole process, so entries left by the library of an earlier row
    // must not answer for this one.
    _invalidate_clean_cache();
    for (size_t k = 0; k < books.size(); ++k) {
      const BookDef& b = books[k];
      std::string bytes;
      // Line breaks stand between lines and not after the last, so the file has exactly the lines
      // of the definition.
      for (size_t l = 0; l < b.lines.size(); ++l) bytes += (l ? "\n" : "") + b.lines[l];
      // Each book gets a source folder of its own, so that two books of one row may carry the same
      // name.
      std::string path = dir.file("src/" + std::to_string(k) + "/" + b.name);
      test::write_file(path, bytes);
      // Searches use cmap. A book imported under another map has a record that no longer agrees
      // with its lines as cleaned now, which the rows about older maps need.
      CharMap import_map = b.import_map ? CharMap::from_rows(*b.import_map) : cmap;
      int64_t id = import_file(conn, import_map, path, b.folder).id;
      ids.push_back(id);
      for (int64_t ln : b.deleted_lines)
        conn.prepare("DELETE FROM lines WHERE file_id=? AND line_no=?").bind(1, id).bind(2, ln).run();
      switch (b.quirk) {
        case Quirk::None:
          break;
        case Quirk::NoRecord:
          conn.prepare("DELETE FROM book_clean WHERE file_id=?").bind(1, id).run();
          break;
        case Quirk::EmptyChars:
          conn.prepare("UPDATE book_clean SET chars='' WHERE file_id=?").bind(1, id).run();
          break;
        case Quirk::DamagedRecord:
          conn.prepare("UPDATE book_clean SET text=x'789c0102030405' WHERE file_id=?").bind(1, id).run();
          break;
      }
      conn.commit();
    }
  }
  ~Library() {
    _invalidate_clean_cache();
    close_thread_conn(db);
  }
};

// An expected hit before the ids are known: it names its book by position, and the test puts in
// the id, name and folder after the import. A hit belongs to the line where its match begins.
struct ExpHit {
  size_t book;  // index into the row's books
  int64_t line;
  std::string text;
  std::vector<Span> spans;
};

// Leaves the mode at its default. The default cap lies far above the hits of any row, so a row
// that tests the cap has to pass one.
SearchOptions phrase(std::string folder = "", int64_t cap = 100000) {
  SearchOptions o;
  o.folder = std::move(folder);
  o.max_results = cap;
  return o;
}

// The mode is MODE_UNORDERED in both cases; the ordered flag alone decides whether the terms must
// follow each other as typed. The span counts cleaned characters, so punctuation inside a window
// costs nothing.
SearchOptions near(int span, bool ordered) {
  SearchOptions o;
  o.mode = MODE_UNORDERED;
  o.max_span = span;
  o.ordered = ordered;
  return o;
}

// total counts the matches before the cap is applied, so it may be larger than the number of hits:
// the row with a cap of 3 expects 3 hits and a total of 5.
struct SearchRow {
  std::string what;
  std::vector<std::string> map;
  std::vector<BookDef> books;
  std::string query;
  SearchOptions opt;
  int64_t total;
  std::vector<ExpHit> hits;
};

std::vector<SearchRow> search_rows() {
  // 150 distinct ideographs; the book holds only the first 100 of them.
  std::u32string long150;
  // The characters U+5000 to U+5095 are in no group of MAP, so cleaning keeps each one and the
  // positions in the text are those in the query.
  for (char32_t c = 0x5000; c < 0x5000 + 150; ++c) long150.push_back(c);
  const std::string first100 = u8(long150.substr(0, 100));

  // One folder, a real subfolder, a folder whose name merely begins with the same characters, and
  // the root. A plain prefix test would wrongly take the third for part of 史部.
  const std::vector<BookDef> folders = {{"e1.txt", "史部", {"甲乙"}},
                                         {"e2.txt", "史部/正史", {"甲乙"}},
                                         {"e3.txt", "史部外编", {"甲乙"}},
                                         {"e4.txt", "", {"甲乙"}}};
  // Names that go wrong when a folder is used as an SQL LIKE pattern: a_b would also match axb,
  // 50% would match 500, and Ab would match ab because LIKE ignores the case of ASCII letters.
  // 50%x/y begins with 50% but does not lie under it.
  const std::vector<BookDef> odd_folders = {{"o0.txt", "a_b", {"甲乙"}}, {"o1.txt", "a_b/c", {"甲乙"}},
                                            {"o2.txt", "axb", {"甲乙"}}, {"o3.txt", "Ab", {"甲乙"}},
                                            {"o4.txt", "ab", {"甲乙"}},  {"o5.txt", "50%", {"甲乙"}},
                                            {"o6.txt", "500", {"甲乙"}}, {"o7.txt", "50%x/y", {"甲乙"}}};
  // The first book cleans to 甲嵇康乙易, where 嵇康 to 易 runs from 1 to 5: length 4, which fits a span of
  // 4 and not 3. The second has the terms the other way round, 易 first, so it matches only when
  // the order is free.
  const std::vector<BookDef> kang = {{"g1.txt", "", {"甲嵇康，", "乙易"}}, {"g2.txt", "", {"易乙", "嵇康"}}};
  const std::vector<BookDef> tiny = {{"f.txt", "", {"甲乙𠀀"}}};

  // A span is a line and a half-open range of characters in that line's original text, punctuation
  // included. In the first row the query cleans to 学而時習; 學而 stands at 3 to 5 of 子曰：學而, behind the
  // full-width colon at 2, and 時習 at 0 to 2 of the next line, which gives {0, 3, 5} and {1, 0, 2}.
  // The hit carries the text of the first line alone.
  return {
      {"phrase typed with a space and a full-width comma, matched across a line break",
       MAP, {{"论语.txt", "经部", {"子曰：學而", "時習之，不亦說乎？"}}}, "學 而，時習", phrase(), 1,
       {{0, 0, "子曰：學而", {{0, 3, 5}, {1, 0, 2}}}}},
      {"repeated and overlapping occurrences on one line make one hit, spans of the first",
       MAP, {{"a.txt", "", {"啊啊啊", "甲啊啊乙啊啊"}}}, "啊啊", phrase(), 2,
       {{0, 0, "啊啊啊", {{0, 0, 2}}}, {0, 1, "甲啊啊乙啊啊", {{1, 1, 3}}}}},
      {"a match across lines belongs to its first line; the next match starts its own hit",
       MAP, {{"b.txt", "", {"甲", "乙", "丙", "丁", "戊", "己天", "地，天地", "玄"}}}, "天地", phrase(), 2,
       {{0, 5, "己天", {{5, 1, 2}, {6, 0, 1}}}, {0, 6, "地，天地", {{6, 2, 4}}}}},
      {"a punctuation-only line inside a match gives no span",
       MAP, {{"c.txt", "", {"天", "——", "地"}}}, "天地", phrase(), 1,
       {{0, 0, "天", {{0, 0, 1}, {2, 0, 1}}}}},
      {"a cap of 3 keeps the first hits in book order, the total counts all 5",
       MAP, {{"d1.txt", "", {"甲乙", "甲乙", "甲乙"}}, {"d2.txt", "", {"甲乙", "甲乙"}}}, "甲乙", phrase("", 3), 5,
       {{0, 0, "甲乙", {{0, 0, 2}}}, {0, 1, "甲乙", {{1, 0, 2}}}, {0, 2, "甲乙", {{2, 0, 2}}}}},
      {"folder 史部 covers 史部/正史, not 史部外编 nor the root",
       MAP, folders, "甲乙", phrase("史部"), 2,
       {{0, 0, "甲乙", {{0, 0, 2}}}, {1, 0, "甲乙", {{0, 0, 2}}}}},
      {"folder 史 is no prefix of 史部", MAP, folders, "甲乙", phrase("史"), 0, {}},
      {"folder a_b: the underscore stands for itself", MAP, odd_folders, "甲乙", phrase("a_b"), 2,
       {{0, 0, "甲乙", {{0, 0, 2}}}, {1, 0, "甲乙", {{0, 0, 2}}}}},
      {"folder Ab: letter case counts", MAP, odd_folders, "甲乙", phrase("Ab"), 1, {{3, 0, "甲乙", {{0, 0, 2}}}}},
      {"folder 50%: the percent sign stands for itself", MAP, odd_folders, "甲乙", phrase("50%"), 1,
       {{5, 0, "甲乙", {{0, 0, 2}}}}},
      {"a phrase of 150 characters is searched by its first 100",
       MAP, {{"long.txt", "", {first100 + "。"}}}, u8(long150), phrase(), 1,
       {{0, 0, first100 + "。", {{0, 0, 100}}}}},
      {"punctuation and spaces only, phrase", MAP, tiny, "，。 ！", phrase(), 0, {}},
      {"punctuation and spaces only, proximity", MAP, tiny, " ，。 ！", near(10, true), 0, {}},
      {"a one-character phrase", MAP, tiny, "甲", phrase(), 0, {}},
      {"a one-character phrase above U+FFFF", MAP, tiny, "𠀀", phrase(), 0, {}},
      {"a character above U+FFFF is one position in a proximity hit",
       MAP, tiny, "𠀀", near(10, true), 1, {{0, 0, "甲乙𠀀", {{0, 2, 3}}}}},
      {"typed order: 嵇康 then 易 within 4 cleaned characters, punctuation not counted",
       MAP, kang, "嵇康 易", near(4, true), 1, {{0, 0, "甲嵇康，", {{0, 1, 3}, {1, 1, 2}}}}},
      {"typed order: the same window is too long for 3", MAP, kang, "嵇康 易", near(3, true), 0, {}},
      {"any order also finds 易 before 嵇康",
       MAP, kang, "嵇康 易", near(4, false), 2,
       {{0, 0, "甲嵇康，", {{0, 1, 3}, {1, 1, 2}}}, {1, 0, "易乙", {{0, 0, 1}, {1, 0, 2}}}}},
      {"a window of exactly max_span is accepted",
       MAP, {{"h.txt", "", {"嵇康甲乙易"}}}, "嵇康+易", near(5, true), 1, {{0, 0, "嵇康甲乙易", {{0, 0, 2}, {0, 4, 5}}}}},
      {"a window of max_span + 1 is not", MAP, {{"h.txt", "", {"嵇康甲乙易"}}}, "嵇康+易", near(4, false), 0, {}},
      {"a single term hits once per book, on the line of its first occurrence",
       MAP, {{"i.txt", "", {"乙", "甲甲", "甲"}}}, "甲", near(10, true), 1, {{0, 1, "甲甲", {{1, 0, 1}}}}},
      {"山水 水石 in typed order needs the second after the first", MAP, {{"j.txt", "", {"山水石"}}}, "山水 水石",
       near(10, true), 0, {}},
      {"山水 水石 in any order: overlapping occurrences both highlighted",
       MAP, {{"j.txt", "", {"山水石"}}}, "山水 水石", near(10, false), 1, {{0, 0, "山水石", {{0, 0, 2}, {0, 1, 3}}}}},
      {"books with a record by ascending id first, then those without; empty sets do not exclude; "
       "a book whose set lacks a character is never read",
       MAP,
       {{"k0.txt", "", {"甲乙"}, Quirk::NoRecord},
        {"k1.txt", "", {"丙甲乙"}, Quirk::EmptyChars},
        {"k2.txt", "", {"甲乙"}},
        {"k3.txt", "", {"丙丁"}, Quirk::DamagedRecord}},
       "甲乙", phrase(), 3,
       {{1, 0, "丙甲乙", {{0, 1, 3}}}, {2, 0, "甲乙", {{0, 0, 2}}}, {0, 0, "甲乙", {{0, 0, 2}}}}},
      {"a hit whose own line row is missing: empty text, spans of the remaining lines",
       MAP, {{"l.txt", "", {"甲", "乙丙", "丁戊"}, Quirk::None, {0, 2}}}, "甲乙", phrase(), 1,
       {{0, 0, "", {{1, 0, 1}}}}},
      {"a match only on a missing line is no hit",
       MAP, {{"l.txt", "", {"甲", "乙丙", "丁戊"}, Quirk::None, {0, 2}}}, "丁戊", phrase(), 0, {}},
      {"record cleaned under an older map that kept 丶: the line cleaned now is shorter, spans clamped",
       MAP, {{"m.txt", "", {"甲丶乙，"}, Quirk::None, {}, std::vector<std::string>{}}}, "甲 乙", near(3, true), 1,
       {{0, 0, "甲丶乙，", {{0, 0, 1}}}}},
      {"record cleaned under an older map that dropped 丶: the line cleaned now is longer",
       {}, {{"n.txt", "", {"甲丶乙，"}, Quirk::None, {}, std::vector<std::string>{"、丶"}}}, "甲乙", phrase(), 1,
       {{0, 0, "甲丶乙，", {{0, 0, 2}}}}},
  };
}

// Each row is answered three times from the same library: by the reference, by the engine in full
// mode and by the engine with a cache limit of 0.
TEST(SearchCases, HitsAndTotalsMatchTheTable) {
  for (const SearchRow& row : search_rows()) {
    SCOPED_TRACE(row.what);
    Library lib(row.map, row.books);
    // Built after the import because the hits carry real book ids. Hits are compared as a list, so
    // their order counts.
    SearchResult want;
    want.total = row.total;
    for (const ExpHit& e : row.hits) {
      const BookDef& b = row.books[e.book];
      want.hits.push_back({lib.ids[e.book], b.name, e.line, e.text, e.spans, b.folder});
    }
    SearchResult ref = test::reference_search(lib.conn, lib.cmap, row.query, row.opt);
    EXPECT_TRUE(ref.hits == want.hits && ref.total == want.total)
        << "reference\n got " << describe(ref) << "\nwant " << describe(want);
    // No value means full mode and 0 asks for light mode. Light mode also needs a ready bigram
    // index, so the row must hold on whichever path the search takes.
    for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
      set_clean_cache_limit(limit);
      SearchResult got = search(lib.conn, lib.cmap, row.query, row.opt);
      EXPECT_TRUE(got.hits == want.hits && got.total == want.total)
          << (limit ? "light" : "full") << " mode\n got " << describe(got) << "\nwant " << describe(want);
      // The flag has to be down again once a search has returned.
      EXPECT_FALSE(SEARCHING.load());
    }
    // The limit is global and would carry over into the next row and into other tests. The checks
    // above are EXPECT and not ASSERT, so a failed one still gets here.
    set_clean_cache_limit(std::nullopt);
  }
}

// The damage leaves the character set intact, so bad.txt still counts as a candidate for 甲乙 and
// its text has to be unpacked, which fails. In the table the damaged book k3 lacks these
// characters, is passed over unread, and causes no error.
TEST(SearchCases, DamagedRecordOfACandidateRaisesAndEndsTheSearch) {
  Library lib(MAP, {{"ok.txt", "", {"甲乙"}}, {"bad.txt", "", {"甲乙丙"}, Quirk::DamagedRecord}});
  for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
    SCOPED_TRACE(limit ? "light" : "full");
    set_clean_cache_limit(limit);
    EXPECT_THROW(search(lib.conn, lib.cmap, "甲乙"), Error);
    // The search left by an exception here, and the flag must be cleared on that way out too.
    EXPECT_FALSE(SEARCHING.load());
  }
  set_clean_cache_limit(std::nullopt);
  EXPECT_THROW(test::reference_search(lib.conn, lib.cmap, "甲乙", phrase()), Error);
}

TEST(SearchCases, QueriesAreCleanedLikeTheTexts) {
  const CharMap cmap = CharMap::from_rows(MAP);
  std::u32string long_query;
  std::u32string long_want;
  // Puts a comma after every seventh character, so the limit of 100 can be seen to count cleaned
  // characters: the result takes in the first 114 typed ones. A cut made before cleaning would
  // leave 88.
  for (int k = 0; long_want.size() < 150; ++k) {
    char32_t c = 0x5000 + static_cast<char32_t>(k);
    long_query += c;
    long_want += c;
    if (k % 7 == 6) long_query += U"，";
  }
  long_want.resize(100);

  struct PhraseRow {
    std::string query;
    std::u32string want;
  };
  // Variants fold to the first character of their group, so 國 and 国 both become 囯. Underscore,
  // digits, Ⅻ, ① and 〇 are kept; white space, punctuation, the variation selector U+FE0F and the
  // zero-width space U+200B are dropped, and so is 丶, which folds to a comma.
  const std::vector<PhraseRow> phrases = {
      {"學 而，時習", U"学而時習"},
      {"，。 ！", U""},
      {"\t國\u3000国\n", U"囯囯"},
      {"a_1 Ⅻ①〇丶", U"a_1Ⅻ①〇"},
      {"甲\uFE0F乙\u200B丙", U"甲乙丙"},
      {u8(long_query), long_want},
  };
  for (const auto& r : phrases) {
    SCOPED_TRACE(r.query);
    EXPECT_EQ(u8(clean_phrase_query(cmap, r.query)), u8(r.want));
    // The reference is given the limit of 100, while the engine's function applies it by itself.
    EXPECT_EQ(u8(test::ref::clean_phrase(cmap, r.query, 100)), u8(r.want));
  }

  struct TermsRow {
    std::string query;
    int max_len;
    std::vector<std::u32string> want;
  };
  // An ASCII plus and white space, the ideographic space included, separate terms. A full-width ＋
  // does not: it is dropped as punctuation, which joins 嵇康 and 易 into one term. Duplicates are
  // removed after folding and after the cut to max_len, so 天地玄 and 天地黄 with a limit of 2 leave a
  // single 天地.
  const std::vector<TermsRow> terms = {
      {"嵇康+易", 100, {U"嵇康", U"易"}},
      {"嵇康 易", 100, {U"嵇康", U"易"}},
      {"嵇康 ++ 易", 100, {U"嵇康", U"易"}},
      {" 嵇康\u3000易 ", 100, {U"嵇康", U"易"}},
      {"嵇康＋易", 100, {U"嵇康易"}},
      {"嵇康，易+易", 100, {U"嵇康易", U"易"}},
      {"易 易", 100, {U"易"}},
      {"国 國+囯", 100, {U"囯"}},
      {"，+ 。 +", 100, {}},
      {"天地玄 黄", 2, {U"天地", U"黄"}},
      {"天地玄 天地黄", 2, {U"天地"}},
  };
  for (const auto& r : terms) {
    SCOPED_TRACE(r.query);
    EXPECT_EQ(terms_text(clean_proximity_terms(cmap, r.query, r.max_len)), terms_text(r.want));
    EXPECT_EQ(terms_text(test::ref::clean_terms(cmap, r.query, r.max_len)), terms_text(r.want));
  }
}

// Windows are half-open ranges of the text, and no value means that none fits. In 嵇康甲乙易 the terms
// lie at 0 to 2 and 4 to 5, so the window is 0 to 5: accepted with a span of 5, refused with 4.
TEST(SearchCases, ProximityWindowsInTypedAndAnyOrder) {
  using W = std::optional<std::pair<int64_t, int64_t>>;
  struct Row {
    std::u32string text;
    std::vector<std::u32string> terms;
    int span;
    W ordered, any;
  };
  const W none;
  auto w = [](int64_t a, int64_t b) { return W(std::make_pair(a, b)); };
  // In typed order a term may not begin before the one ahead of it ends, so the overlapping 山水 and
  // 水石 in 山水石 match in any order only. The span also binds a single term: 嵇康 has length 2 and
  // finds nothing with a span of 1.
  const std::vector<Row> rows = {
      {U"嵇康甲乙易", {U"嵇康", U"易"}, 10, w(0, 5), w(0, 5)},
      {U"易甲乙嵇康", {U"嵇康", U"易"}, 10, none, w(0, 5)},
      {U"山水石", {U"山水", U"水石"}, 10, none, w(0, 3)},
      {U"嵇康甲乙易", {U"嵇康", U"易"}, 5, w(0, 5), w(0, 5)},
      {U"嵇康甲乙易", {U"嵇康", U"易"}, 4, none, none},
      {U"甲易乙易", {U"易"}, 10, w(1, 2), w(1, 2)},
      {U"嵇康", {U"嵇康"}, 1, none, none},
      // Equal lengths: the window of the earlier anchor occurrence stays.
      {U"嵇康甲易乙嵇康丙易", {U"嵇康", U"易"}, 10, w(0, 4), w(0, 4)},
      // 易 is rarer and anchors; the backward pass takes the nearest 嵇康.
      {U"嵇康嵇康甲易", {U"嵇康", U"易"}, 10, w(2, 6), w(2, 6)},
      // Any order keeps the first of two windows of length 3.
      {U"易嵇康易", {U"嵇康", U"易"}, 10, w(1, 4), w(0, 3)},
      // A nested term: no typed-order window, any order takes the outer one.
      {U"甲乙丙", {U"甲乙丙", U"乙"}, 10, none, w(0, 3)},
      {U"甲乙丙丁", {U"甲", U"乙", U"丁"}, 3, none, none},
      {U"甲乙丙丁", {U"甲", U"乙", U"丁"}, 4, w(0, 4), w(0, 4)},
      // Two any-order windows of length 3; the first found stays.
      {U"丁乙甲丁", {U"甲", U"乙", U"丁"}, 3, none, w(0, 3)},
      {U"", {U"甲", U"乙"}, 10, none, none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.text) + " " + terms_text(r.terms) + " span " + std::to_string(r.span));
    const std::u32string& t = r.text;
    EXPECT_EQ(_proximity_window(t, r.terms, r.span, true), r.ordered);
    EXPECT_EQ(_proximity_window(t, r.terms, r.span, false), r.any);
    EXPECT_EQ(test::ref::window(t, r.terms, r.span, true), r.ordered);
    EXPECT_EQ(test::ref::window(t, r.terms, r.span, false), r.any);
  }

  // The wanted pair is the index of the term with the fewest occurrences and that number. A term
  // that does not occur counts 0 and wins, as 丙 does in 甲甲乙.
  struct AnchorRow {
    std::u32string text;
    std::vector<std::u32string> terms;
    std::pair<size_t, int> want;
  };
  // 20 and 17 occurrences both pass the 16 where counting stops, so they tie and the first term is
  // taken. With exact counts the first row would choose 乙 instead.
  const std::u32string many = std::u32string(20, U'甲') + std::u32string(17, U'乙');
  const std::vector<AnchorRow> anchors = {
      {many, {U"甲", U"乙"}, {0, 16}},  // both stop at 16: the earlier term
      {many, {U"乙", U"甲"}, {0, 16}},
      {U"甲甲乙", {U"甲", U"乙"}, {1, 1}},
      {U"甲甲乙", {U"甲", U"丙"}, {1, 0}},
      {U"啊啊啊", {U"啊啊", U"啊啊啊"}, {1, 1}},  // overlapping occurrences count: 2 against 1
      {U"啊啊啊", {U"啊啊", U"啊"}, {0, 2}},
  };
  for (const AnchorRow& r : anchors) {
    SCOPED_TRACE(u8(r.text) + " " + terms_text(r.terms));
    EXPECT_EQ(_anchor_index(r.text, r.terms), r.want);
    EXPECT_EQ(test::ref::anchor(r.text, r.terms), r.want);
  }
}

// Windows for any span, up to the largest an int holds, as the reference
// finds them: small random texts over three characters, where terms overlap,
// nest and repeat, so that equal windows, long events at a range's edge and
// anchors whose ranges cover the whole text all occur. (A span as large as
// the text or larger is the same as the text's length to the reference,
// which cannot walk a range of two billion characters.)
TEST(SearchCases, ProximityWindowsForAnySpanMatchTheReference) {
  // The fixed seed makes a failure come back on the next run. The draws of
  // uniform_int_distribution may differ between standard libraries, so another platform can see
  // other texts.
  std::mt19937 rng(20261217);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::u32string alphabet = U"甲乙丙";
  int windows = 0;
  for (int round = 0; round < 4000; ++round) {
    std::u32string text;
    for (int n = pick(0, 60); n > 0; --n) text += alphabet[static_cast<size_t>(pick(0, 2))];
    std::vector<std::u32string> terms;
    for (int n = pick(1, 3); n > 0; --n) {
      std::u32string term;
      for (int m = pick(1, 3); m > 0; --m) term += alphabet[static_cast<size_t>(pick(0, 2))];
      // Repeated terms are left out, as clean_proximity_terms does for a real query, so a round
      // may have fewer terms than were drawn.
      if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
    }
    const int n = static_cast<int>(text.size());
    // A short span, one around the text's length, the length itself, and the largest int, with
    // which adding the span to a position in int arithmetic would overflow.
    for (int span : {pick(1, 8), pick(1, n + 2), n, std::numeric_limits<int>::max()}) {
      // An empty text would otherwise turn the largest span into 0; the lower bound keeps it at 1.
      const int ref_span = std::min(span, std::max(n, 1));
      for (bool ordered : {false, true}) {
        const auto got = _proximity_window(text, terms, span, ordered);
        // Stops at the first difference and prints the input, which can then be added to the table
        // above.
        ASSERT_EQ(got, test::ref::window(text, terms, ref_span, ordered))
            << u8(text) << " " << terms_text(terms) << " span " << span << " ordered " << ordered;
        windows += got.has_value();
      }
    }
  }
  // There are 32000 comparisons. Without this check they could all agree on finding nothing and
  // prove little.
  EXPECT_GT(windows, 4000);
}

TEST(SearchCases, CleanedRangesToLineSpans) {
  struct Row {
    std::string what;
    std::vector<std::string> lines;
    int64_t i, j;
    std::vector<Span> want;
    std::vector<int64_t> deleted = {};
    std::optional<std::vector<std::string>> import_map = std::nullopt;
    std::vector<std::string> map = {};
  };
  const std::vector<Row> rows = {
      {"across a line break", {"子曰：學而時習之，", "不亦說乎？"}, 5, 9, {{0, 6, 8}, {1, 0, 2}}},
      {"punctuation between matched characters is inside the span", {"學而，時習之"}, 1, 3, {{0, 1, 4}}},
      {"empty and punctuation-only lines give none", {"甲乙", "", "——", "丙丁"}, 1, 3, {{0, 1, 2}, {3, 0, 1}}},
      {"a range inside one line", {"天地玄黄"}, 1, 3, {{0, 1, 3}}},
      {"a character above U+FFFF is one position", {"甲𠀀，乙"}, 1, 3, {{0, 1, 4}}},
      {"a deleted line row gives none", {"甲乙", "丙丁", "戊己"}, 1, 5, {{0, 1, 2}, {2, 0, 1}}, {1}},
      {"variation selector and zero-width space are passed over", {"甲\uFE0F\u200B乙丙"}, 0, 2, {{0, 0, 4}}},
      // Stored under a map that kept 丶; now 丶 folds to 、 and is stripped.
      {"line cleaned now is shorter: clamped to it", {"甲丶乙，"}, 0, 3, {{0, 0, 3}}, {}, std::vector<std::string>{},
       {"、丶"}},
      {"line cleaned now is shorter: range beyond it gives none", {"甲丶乙，"}, 2, 3, {}, {}, std::vector<std::string>{},
       {"、丶"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Library lib(r.map, {{"x.txt", "", r.lines, Quirk::None, r.deleted, r.import_map}});
    const int64_t fid = lib.ids[0];
    // The length and offsets come from the stored record as the reference reads it, so both sides
    // convert the same range of the same record.
    test::ref::Db db(lib.conn);
    auto book = db.record(fid);
    ASSERT_TRUE(book);
    // A new cache for each row, because every row has another library. The engine is asked with
    // the cache and without it, since the cache may save work but must not change the spans.
    LineCache cache;
    EXPECT_EQ(_clean_span_to_lines(lib.conn, fid, static_cast<int64_t>(book->text.size()), book->offsets, r.i, r.j,
                                   lib.cmap, &cache),
              r.want);
    EXPECT_EQ(_clean_span_to_lines(lib.conn, fid, static_cast<int64_t>(book->text.size()), book->offsets, r.i, r.j,
                                   lib.cmap, nullptr),
              r.want);
    EXPECT_EQ(test::ref::spans_of_range(db, lib.cmap, fid, *book, r.i, r.j), r.want);
  }

  // Here first and last are cleaned positions that are both included, unlike i and j above, while
  // the result is half-open. In 學而，時習之 positions 1 and 2 are 而 and 時, which stand at 1 and 3 of
  // the line, so the range is 1 to 4 with the comma inside.
  struct OrigRow {
    std::u32string norm;
    int64_t first, last;
    std::pair<int64_t, int64_t> want;
  };
  const std::vector<OrigRow> orig = {
      {U"學而，時習之", 1, 2, {1, 4}},
      {U"，甲", 0, 0, {1, 2}},
      {U"甲乙", 1, 5, {1, 2}},  // end not found: the line's length
      {U"、甲", 3, 4, {0, 2}},   // neither found: 0 and the length
  };
  for (const OrigRow& r : orig) {
    SCOPED_TRACE(u8(r.norm));
    EXPECT_EQ(_get_orig_range_from_clean_index(r.norm, r.first, r.last), r.want);
    EXPECT_EQ(test::ref::orig_range(r.norm, r.first, r.last), r.want);
  }
}

}  // namespace

// Proximity windows whose terms lie on either side of a filter segment's
// boundary, at distances around the span: the search passes over the
// stretches of a segment that cannot reach a term marked only in the next
// or the previous segment, and must keep every window that does.
TEST(SearchCases, ProximityAcrossSegmentBoundaries) {
  // Taken from the engine, so the planted terms stay on the boundaries if the segment size
  // changes.
  const int64_t S = CleanEntry::PAIR_SEGMENT;
  // Has no character of the queries, so the terms occur just where they are planted. Cleaning
  // keeps all ten characters unfolded, so positions in the text are positions in the cleaned
  // record.
  const std::u32string filler = U"甲乙丙丁戊己庚辛壬癸";
  std::vector<BookDef> books;
  int k = 0;
  // 山水 up to the end of 風月 measures before + after + 4 characters, so the windows run from 5 to
  // 49. The spans tried below lie under, between and above these lengths.
  for (int64_t before : {1, 3, 9, 18, 25}) {    // where the first term ends, before the boundary
    for (int64_t after : {0, 4, 11, 20}) {      // where the second term begins, after it
      std::u32string text;
      for (int64_t i = 0; i < 3 * S; ++i) text += filler[static_cast<size_t>(i) % filler.size()];
      // Alternates between the two boundaries of a text of three segments, so a term's neighbour
      // lies in the middle segment as well as at either end.
      const int64_t boundary = (k % 2 ? 2 : 1) * S;
      text.replace(static_cast<size_t>(boundary - before - 2), 2, U"山水");
      // Every third book gets 雲 as well and grows by one character. Since 山水 is already in place
      // and the extra character comes after 風月, neither term moves off its intended distance.
      text.replace(static_cast<size_t>(boundary + after), 2, k % 3 ? U"風月" : U"風月雲");
      std::vector<std::string> lines;
      // Cuts the text into lines of 60 characters, so windows may also cross line breaks. The
      // breaks are not part of the cleaned text and shift nothing.
      for (size_t at = 0; at < text.size(); at += 60) lines.push_back(u8(text.substr(at, 60)));
      books.push_back({"b" + std::to_string(k++) + ".txt", "", lines});
    }
  }
  Library lib(MAP, books);
  // 山水 stands first in every book, so 風月 山水 finds nothing in typed order and matches in any order;
  // 雲 is missing from two books out of three.
  for (const char* q : {"山水 風月", "風月 山水", "山水 風月雲", "山水 雲"}) {
    for (int span : {4, 8, 12, 20, 26, 33, 50, 300}) {
      for (bool ordered : {true, false}) {
        SCOPED_TRACE(std::string(q) + " span " + std::to_string(span) + (ordered ? " ordered" : ""));
        const SearchResult want = test::reference_search(lib.conn, lib.cmap, q, near(span, ordered));
        const SearchResult got = search(lib.conn, lib.cmap, q, near(span, ordered));
        EXPECT_EQ(got.total, want.total);
        EXPECT_TRUE(got.hits == want.hits) << "got " << describe(got) << "\nwant " << describe(want);
      }
    }
  }
  // Every book holds both terms well within the widest span.
  EXPECT_EQ(test::reference_search(lib.conn, lib.cmap, "山水 風月", near(300, true)).total,
            static_cast<int64_t>(books.size()));
}

// The prewarm makes the character sets on its own connection; when that
// connection read the library before a book was added, the sets it hands
// over lack the book, and a search must not take them as they are.
TEST(SearchCases, CharacterSetsMadeBeforeABookWasAddedAreMadeAgain) {
  Library lib(MAP, {{"a.txt", "", {"甲乙"}}});
  // A second connection to the same database, whose view can stay behind while lib.conn adds a
  // book.
  Connection before(lib.db);
  before.exec("BEGIN");
  {
    // A plain BEGIN takes no snapshot yet; the first read does. Without this query the connection
    // would see the added book later, and the sets would not be out of date.
    Stmt s(before, "SELECT COUNT(*) FROM book_clean");
    ASSERT_TRUE(s.step());
    ASSERT_EQ(s.col_int(0), 1);
  }
  const std::string added = lib.dir.file("src/b.txt");
  test::write_file(added, "丙丁");
  import_file(lib.conn, lib.cmap, added, "");
  // Clears what is cached, so that the sets found by the search are those made next from the old
  // snapshot, where b.txt does not exist.
  _invalidate_clean_cache();
  _reload_chars_cache(before);  // what the slow prewarm publishes
  before.rollback();
  // The old sets know a.txt alone, which lacks 丙 and 丁. Taken as they are they would give 0, so a
  // total of 1 shows that they were made again.
  EXPECT_EQ(search(lib.conn, lib.cmap, "丙丁").total, 1);
}
