// Finding books by a word of their title.
#include <gtest/gtest.h>

#include "engine_internals.h"
#include "quillora/title_search.h"
#include "test_library.h"

using namespace quillora;

namespace {

std::vector<BookListing> shelf(const std::vector<std::string>& names) {
  std::vector<BookListing> out;
  int64_t id = 1;
  for (const std::string& n : names) out.push_back(BookListing{id++, n, "", "utf-8", 10});
  return out;
}

std::vector<std::string> names_of(const std::vector<BookListing>& books) {
  std::vector<std::string> out;
  for (const BookListing& b : books) out.push_back(b.name);
  return out;
}

TEST(TitleQuery, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(title_query("  史 记\t"), "史 记");
  EXPECT_EQ(title_query("\u3000\u00a0論語\u3000"), "論語");
  EXPECT_EQ(title_query(" \u3000\t\n"), "");
  EXPECT_EQ(title_query("，史记。"), "，史记。");  // punctuation is not white space
}

TEST(MatchTitles, RulesWithAndWithoutAMap) {
  const CharMap map = CharMap::from_rows({"国國", "学學", "记記"});
  const std::vector<std::string> names = {"史记.txt", "史 记.txt", "國學概論.txt", "国学.TXT", "Notes.md",
                                          "a:b?c.txt", "史記·卷一.txt"};
  struct Case {
    const char* query;
    bool with_map;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Blanks inside the query go only when a map is loaded; names keep
      // theirs, so "史 记" then finds the names that read 史记 unbroken.
      {"史 记", true, {"史記·卷一.txt", "史记.txt"}},
      {"史 记", false, {"史 记.txt"}},
      {"史\u3000记", true, {"史記·卷一.txt", "史记.txt"}},
      // Either member of a group finds the same books.
      {"国学", true, {"国学.TXT", "國學概論.txt"}},
      {"國學", true, {"国学.TXT", "國學概論.txt"}},
      {"國學", false, {"國學概論.txt"}},
      // Names are normalized, not stripped: punctuation counts on both sides.
      {"記·卷", true, {"史記·卷一.txt"}},
      {"記卷", true, {}},
      {":b?", true, {"a:b?c.txt"}},
      // No folding of letter case.
      {"notes", true, {}},
      {"Notes", true, {"Notes.md"}},
      {".txt", false, {"a:b?c.txt", "史 记.txt", "史記·卷一.txt", "史记.txt", "國學概論.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(names_of(match_titles(shelf(names), c.with_map ? &map : nullptr, c.query)), c.want);
  }
}

TEST(MatchTitles, CodePointOrderStableAndAboveTheBasicPlane) {
  // U+20000 sorts after every character of the basic plane (U+FF5E among
  // them), which UTF-16 order would put before it; the two equal names keep
  // the order given.
  const CharMap map = CharMap::from_rows({"𠀀丂"});
  std::vector<BookListing> books = shelf({"书～.txt", "书𠀀.txt", "书丂.txt", "书.txt", "书丂.txt", "书𠀁.txt"});
  const std::vector<BookListing> found = match_titles(books, &map, "书");
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"书.txt", "书丂.txt", "书丂.txt", "书～.txt", "书𠀀.txt",
                                                       "书𠀁.txt"}));
  EXPECT_EQ(found[1].id, 3);
  EXPECT_EQ(found[2].id, 5);
  // A character above U+FFFF in a group finds its group, in both directions.
  EXPECT_EQ(names_of(match_titles(books, &map, "书丂")), (std::vector<std::string>{"书丂.txt", "书丂.txt", "书𠀀.txt"}));
  EXPECT_EQ(names_of(match_titles(books, &map, "𠀁")), (std::vector<std::string>{"书𠀁.txt"}));
}

TEST(MatchTitles, AMalformedNameIsComparedAsBytes) {
  // A name cut inside a character is neither normalized nor read past its
  // end: 國 in it does not meet the query's 国.
  const CharMap map = CharMap::from_rows({"国國"});
  std::vector<BookListing> books = shelf({std::string("國\xF0\x9F"), "國.txt"});
  EXPECT_EQ(names_of(match_titles(books, &map, "国")), (std::vector<std::string>{"國.txt"}));
  EXPECT_EQ(match_titles(books, &map, "\xF0\x9F").size(), 1u);
}

TEST(SearchTitles, ReadsEveryBookWithItsFields) {
  test::Library lib("国 國\n");
  Connection& conn = get_conn(lib.db);
  const CharMap map = load_charmap(conn);
  const int64_t a = lib.import("國語.txt", "一\n二\n", "經部/春秋");
  lib.import("國史.txt", "一\n");
  lib.import("雜記.txt", "一\n");
  const std::vector<BookListing> found = search_titles(conn, &map, "国");
  ASSERT_EQ(names_of(found), (std::vector<std::string>{"國史.txt", "國語.txt"}));
  EXPECT_EQ(found[1].id, a);
  EXPECT_EQ(found[1].folder, "經部/春秋");
  EXPECT_EQ(found[1].encoding, lib.text("SELECT encoding FROM books WHERE id = " + std::to_string(a)));
  EXPECT_EQ(found[1].size, 8);
  EXPECT_TRUE(search_titles(conn, nullptr, "国").empty());
}

}  // namespace
