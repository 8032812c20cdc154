// Table parsing, grouping, storage and cleaning.
#include <gtest/gtest.h>

#include "engine_internals.h"
#include "test_util.h"

using namespace quillora;

namespace {

std::vector<std::string> group_strings(const std::string& table) {
  std::vector<std::string> out;
  for (auto& g : _find_groups(parse_table(table))) out.push_back(utf8::from_u32(std::u32string(g.begin(), g.end())));
  return out;
}

std::vector<std::string> stored_rows(Connection& c) {
  std::vector<std::string> rows;
  Stmt s(c, "SELECT gid, chars FROM norm_map ORDER BY gid");
  while (s.step()) {
    EXPECT_EQ(s.col_int(0), static_cast<int64_t>(rows.size() + 1));
    rows.emplace_back(s.col_text(1));
  }
  return rows;
}

}  // namespace

TEST(Table, WhichLinesAreUsed) {
  struct Case {
    const char* table;
    std::vector<std::string> groups;  // in order met, members in order met
  };
  const Case cases[] = {
      {"国\t國囯\n國 国\n", {"国國囯"}},
      {"A B\nC B\n", {"ABC"}},  // B joins both
      {"字 字\n", {"字"}},
      {"甲 乙 丙\n", {}},            // three fields
      {"甲乙 丙\n", {}},             // two-character head
      {"水 氵部\n", {}},             // radical heading
      {"单\n\n# 注释 行\n", {}},          // one field, three fields
      {"# 注释\n", {"#注释"}},              // any single code point heads a line
      {"  云\u3000雲  \r\n", {"云雲"}},      // ideographic space, trimmed, CR LF
      {"云\t\t雲\x0b后\u2028後\u0085于 於\x1c与 與", {"云雲", "于於", "与與"}},  // LS and NEL end lines
  };
  for (const auto& c : cases) EXPECT_EQ(group_strings(c.table), c.groups) << c.table;
}

TEST(Table, GroupsFollowFirstMeetingNotUnionOrder) {
  // 丙 is met first, then 乙 links to 甲 through a later line.
  EXPECT_EQ(group_strings("丙 丁\n甲 乙\n戊 己\n乙 丙\n"), (std::vector<std::string>{"丙丁甲乙", "戊己"}));
}

TEST(CharMap, BuildStoresSortedGroupsAndMeta) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  std::string table = dir.file("table.txt");
  // GB18030 bytes with CR LF: 国 國囯 / 國 国 / 后 後 / 字 字
  test::write_file(table, "\xb9\xfa \x87\xf8\x87\xeb\r\n\x87\xf8 \xb9\xfa\r\n\xba\xf3 \xe1\xe1\r\n");
  Connection& c = get_conn(db);
  EXPECT_EQ(build_norm_into(c, table), 2);
  EXPECT_EQ(stored_rows(c), (std::vector<std::string>{"囯国國", "后後"}));
  Stmt meta(c, "SELECT key, value FROM meta ORDER BY key");
  ASSERT_TRUE(meta.step());
  EXPECT_EQ(meta.col_text(0), "norm_group_count");
  EXPECT_EQ(meta.col_text(1), "2");
  ASSERT_TRUE(meta.step());
  EXPECT_EQ(meta.col_text(0), "norm_table_path");
  EXPECT_EQ(meta.col_text(1), table);
  meta.reset();

  CharMap m = load_charmap(c);
  EXPECT_EQ(m.normalize("国國囯後后x"), "囯囯囯后后x");
  EXPECT_EQ(m.normalize(""), "");

  // A second build replaces the whole map.
  test::write_file(table, "云 雲\n");
  EXPECT_EQ(build_norm_into(c, table), 1);
  EXPECT_EQ(stored_rows(c), (std::vector<std::string>{"云雲"}));
  close_thread_conn(db);
}

TEST(CharMap, EmptyTableAndFailuresKeepThePreviousMap) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& c = get_conn(db);
  try {
    load_charmap(c);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "字组映射表为空，请先执行「工具 → 生成字组映射」。");
  }
  std::string table = dir.file("t.txt");
  test::write_file(table, "云 雲\n");
  ASSERT_EQ(build_norm_into(c, table), 1);
  EXPECT_THROW(build_norm_into(c, dir.file("missing.txt")), Error);
  EXPECT_THROW(build_norm_into(c, dir.str()), Error);  // a directory
  EXPECT_EQ(stored_rows(c), (std::vector<std::string>{"云雲"}));
  close_thread_conn(db);
}

// A table that yields no group is refused with its reason, and the map
// built before stays whole, its meta rows too.
TEST(CharMap, TableWithoutGroupsIsRefusedAndTheMapKept) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  const Case cases[] = {
      {"empty file", ""},
      {"blank lines only", "\n \r\n\u3000\n"},
      {"one column", "國\n學\n为\n"},
      {"three columns", "国 國 囯\n学 學 斈\n"},
      {"heads of two characters", "国家 國家\n"},
      {"radical headings", "水 氵部\n"},
      {"each character its own variant", "字 字\n國\t國\n"},
      {"binary", binary},
      {"zip header", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(64, '\0')},
  };
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& c = get_conn(db);
  std::string good = dir.file("good.txt");
  test::write_file(good, "云 雲\n国 國囯\n");
  ASSERT_EQ(build_norm_into(c, good), 2);
  const std::vector<std::string> rows = stored_rows(c);
  for (const Case& k : cases) {
    std::string bad = dir.file("bad.txt");
    test::write_file(bad, k.bytes);
    try {
      build_norm_into(c, bad);
      ADD_FAILURE() << k.what << ": accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), NO_GROUPS_MESSAGE) << k.what;
    }
    EXPECT_THROW(read_norm_table(bad), Error) << k.what;
    EXPECT_EQ(stored_rows(c), rows) << k.what;
    Stmt meta(c, "SELECT value FROM meta WHERE key = 'norm_table_path'");
    ASSERT_TRUE(meta.step());
    EXPECT_EQ(meta.col_text(0), good) << k.what;
    EXPECT_EQ(load_charmap(c).normalize("國"), "囯") << k.what;
  }
  EXPECT_THROW(store_norm(c, NormTable{good, {}}), Error);
  EXPECT_EQ(stored_rows(c), rows);
  close_thread_conn(db);
}

TEST(Clean, StripKeepsExactlyWordCharacters) {
  EXPECT_EQ(_strip_punct("天地，玄黄。 宇宙\t洪荒！"), "天地玄黄宇宙洪荒");
  EXPECT_EQ(_strip_punct("a-b_c 1.5"), "ab_c15");
  EXPECT_EQ(_strip_punct("Ⅻ①〇"), "Ⅻ①〇");
  EXPECT_EQ(_strip_punct("字\uFE0F\U000E0100\u200B\uE000\uFFFD\u0301"), "字");
  EXPECT_EQ(_strip_punct("𠀀\U0002EBF0"), "𠀀\U0002EBF0");
  EXPECT_EQ(_strip_punct(""), "");
}

TEST(Clean, NormalizeComesBeforeStripping) {
  // A group whose smallest member is a symbol swallows its letters; one whose
  // smallest member is a letter keeps its symbols.
  CharMap m = CharMap::from_rows({"!a", "b\u3001"});
  std::string out;
  EXPECT_EQ(m.clean_append("a、b!", out), 2u);
  EXPECT_EQ(out, "bb");
  CharMap astral = CharMap::from_rows({"丂𠀀"});
  out.clear();
  astral.clean_append("𠀀，丂", out);
  EXPECT_EQ(out, "丂丂");
}
