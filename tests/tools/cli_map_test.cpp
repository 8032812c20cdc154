// quillora-cli's map command: a table that yields no group fails with the
// reason and leaves the stored map; replacing a map says on standard error
// what it means for the books already imported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

// Runs the real command-line tool on small table files and checks its exit status, standard output
// and standard error separately. The stored groups are then read straight from the library's
// database, so a test sees what the command did as well as what it said.
struct MapRun {
  int status = 0;
  std::string out;
  std::string err;
};

MapRun map(const test::Library& lib, const std::string& table) {
  const std::string err_file = lib.dir.file("stderr.txt");
  const std::string cmd = std::string(QUILLORA_CLI) + " --data " + test::shell_quote(lib.data) + " map " +
                          test::shell_quote(table) + " 2>" + test::shell_quote(err_file);
  auto [status, out] = test::run_command(cmd);
  return MapRun{status, out, test::read_file(err_file)};
}

// One string per group, in gid order, so that two snapshots can be compared directly.
std::vector<std::string> rows(const test::Library& lib) {
  std::vector<std::string> out;
  Stmt s(get_conn(lib.db), "SELECT chars FROM norm_map ORDER BY gid");
  while (s.step()) out.emplace_back(s.col_text(0));
  close_thread_conn(lib.db);
  return out;
}

}  // namespace

TEST(CliMap, TableWithoutGroupsFailsAndKeepsTheMap) {
  test::Library lib("国 國\n学 學\n");
  const std::vector<std::string> before = rows(lib);
  // Without this, an empty map before and after would count as a map that was kept.
  ASSERT_EQ(before.size(), 2u);
  // An empty file, lines of one character that pair with nothing, and binary data. The explicit
  // length of 16 keeps the NUL bytes; without it the string would end after 8.
  const std::string cases[] = {"", "國\n學\n", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)};
  for (const std::string& bytes : cases) {
    test::write_file(lib.dir.file("bad.txt"), bytes);
    const MapRun r = map(lib, lib.dir.file("bad.txt"));
    EXPECT_EQ(r.status, 1) << bytes;
    EXPECT_EQ(r.out, "") << bytes;
    EXPECT_EQ(r.err, std::string(NO_GROUPS_MESSAGE) + "\n") << bytes;
    EXPECT_EQ(rows(lib), before) << bytes;
  }
}

TEST(CliMap, ReplacingAMapSaysSoOnStandardError) {
  test::Library lib("");
  test::write_file(lib.dir.file("one.txt"), "国 國\n");
  MapRun r = map(lib, lib.dir.file("one.txt"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"groups\": 1}\n");
  EXPECT_EQ(r.err, "");  // a first map replaces nothing

  test::write_file(lib.dir.file("two.txt"), "云 雲\n学 學\n");
  r = map(lib, lib.dir.file("two.txt"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"groups\": 2}\n");
  // The counts come from the two tables, one line and then two. The notice stays off standard
  // output, which still holds just the JSON line.
  EXPECT_EQ(r.err,
            "字组映射已替换：原有 1 组，现为 2 组。书库中已导入的书籍仍按原映射检索，直到执行「重建全部索引」。\n");
  // The new table replaces the old one whole: 国國 is gone, not merged.
  EXPECT_EQ(rows(lib), (std::vector<std::string>{"云雲", "学學"}));
}
