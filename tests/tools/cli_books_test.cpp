// quillora-cli as a tool to script: every command's help, the exit
// statuses, --speed auto, and the titles, export-book and export-results
// commands against the engine functions the window calls for the same work
// (the window's own files are compared in tests/app/cli_parity_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <regex>
#include <string>
#include <vector>

#include "engine_internals.h"
#include "quillora/export_format.h"
#include "quillora/title_search.h"
#include "test_library.h"

using namespace quillora;
using test::run_cli;

namespace {

struct Lib : test::Library {
  Lib() : test::Library("国 國\n学 學\n") {
    ImportReport r = run_import_job(db,
                                    {{write_src("國語.txt", "周語上\n穆王將征犬戎\n"), "史/國別"},
                                     {write_src("国策.txt", "东周\n秦兴师临周而求九鼎\n"), "史"},
                                     {write_src("学记.txt", "玉不琢，不成器；\n人不學，不知道。\n"), ""}},
                                    {});
    EXPECT_EQ(r.imported, 3);
  }
};

const char* COMMANDS[] = {"map",    "import",      "stats",          "grams",       "remove",
                          "search", "titles",      "export-book",    "export-results", "bench-search"};

}  // namespace

TEST(CliHelp, EveryCommandHasItsOwnChineseHelp) {
  test::TempDir dir;
  std::vector<std::string> seen;
  for (const char* c : COMMANDS) {
    for (const char* flag : {"--help", "-h"}) {
      auto [status, out] = run_cli(dir.file("nowhere"), {c, flag});
      EXPECT_EQ(status, 0) << c;
      EXPECT_TRUE(out.starts_with(std::string("用法: quillora-cli [--data DIR] ") + c)) << c << ": " << out;
      seen.push_back(out);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), static_cast<long>(std::size(COMMANDS)));
  // Asking for help reads and makes nothing.
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  // After "--" it is a query, not a request for help.
  EXPECT_NE(run_cli(dir.file("lib"), {"search", "--", "--help"}).first, 0);
  EXPECT_EQ(run_cli(dir.file("lib"), {"nosuch", "--help"}).first, 2);
  auto [status, out] = run_cli(dir.file("lib"), {"--help"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("退出码：0 完成，1 失败，2 用法错误"), std::string::npos);
}

TEST(CliTitles, TheWindowsTitleSearch) {
  Lib lib;
  Connection& conn = get_conn(lib.db);
  const CharMap cmap = load_charmap(conn);
  auto expected = [&](const std::string& typed) {
    std::string out;
    const auto books = search_titles(conn, &cmap, title_query(typed));
    out = "{\"total\": " + std::to_string(books.size()) + "}\n";
    for (const BookListing& b : books) {
      out += "{\"fid\": " + std::to_string(b.id) + ", \"name\": " + json::quote(b.name) +
             ", \"folder\": " + json::quote(b.folder) + ", \"encoding\": " + json::quote(b.encoding) +
             ", \"size\": " + std::to_string(b.size) + "}\n";
    }
    return out;
  };
  // Simplified finds traditional, inner blanks do not count, names sort by
  // code point.
  for (const std::string q : {"国", "國", " 国 語 ", "学", ".txt", "无此书"}) {
    auto [status, out] = run_cli(lib.data, {"titles", q});
    EXPECT_EQ(status, 0) << q;
    EXPECT_EQ(out, expected(q)) << q;
  }
  EXPECT_EQ(run_cli(lib.data, {"titles", "国"}).second.substr(0, 15), "{\"total\": 2}\n{\"");
  // Without a map the query is compared as typed.
  conn.exec("DELETE FROM norm_map");
  conn.commit();
  EXPECT_EQ(run_cli(lib.data, {"titles", "国"}).second.substr(0, 12), "{\"total\": 1}");
  EXPECT_EQ(run_cli(lib.data, {"titles", "國"}).second.substr(0, 12), "{\"total\": 1}");
  EXPECT_EQ(run_cli(lib.data, {"titles", " 国 策"}).second, "{\"total\": 0}\n");
  // A query of blanks, none, or two: bad usage.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"titles", " \u3000"}, {"titles"}, {"titles", "a", "b"}, {"titles", "--x", "a"}}) {
    auto [status, out] = run_cli(lib.data, args);
    EXPECT_EQ(status, 2) << args.back();
    EXPECT_EQ(out, "");
  }
}

TEST(CliExport, BookAndResultsInTheWindowsFormats) {
  Lib lib;
  Connection& conn = get_conn(lib.db);
  const std::string book_file = lib.dir.file("out/学记 副本.txt");
  std::filesystem::create_directories(lib.dir.file("out"));

  // The book: BOM, every line with CR LF.
  auto [status, out] = run_cli(lib.data, {"export-book", "3", book_file});
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "{\"name\": \"学记.txt\", \"lines\": 2}\n");
  EXPECT_EQ(test::read_file(book_file), "\xEF\xBB\xBF玉不琢，不成器；\r\n人不學，不知道。\r\n");

  // The results: the header, the titles, one line per line a hit touches,
  // phrase hits marked; the same rows the window writes from the same hits.
  const std::string tsv = lib.dir.file("out/結果.tsv");
  std::tie(status, out) = run_cli(lib.data, {"export-results", "成器人", tsv});
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "{\"total\": 1, \"hits\": 1, \"lines\": 2}\n");
  const SearchResult r = search(conn, load_charmap(conn), "成器人", {});
  std::string rows;
  LineReader reader(conn);
  results_export_rows(reader, r.hits, true, [&](std::string_view row) { rows.append(row).append("\r\n"); });
  const std::string file = test::read_file(tsv);
  const std::regex header("\xEF\xBB\xBF# 检索词：成器人\t模式：连续短语\t命中 1 条\t导出时间："
                          "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(file, m, header, std::regex_constants::match_continuous)) << file;
  EXPECT_EQ(file.substr(m.length()), "所在目录\t书名\t行号\t内容\r\n" + rows);
  EXPECT_EQ(rows, "\t学记.txt\t1\t玉不琢，不【成器】；\r\n\t学记.txt\t2\t【人】不學，不知道。\r\n");

  // Proximity: the mode named 同字共现, no marks.
  std::tie(status, out) =
      run_cli(lib.data, {"export-results", "--mode", "unordered", "--any-order", "--", "穆王 周語", tsv});
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "{\"total\": 1, \"hits\": 1, \"lines\": 2}\n");
  const std::string prox = test::read_file(tsv);
  EXPECT_NE(prox.find("\t模式：同字共现\t命中 1 条\t"), std::string::npos);
  EXPECT_NE(prox.find("史/國別\t國語.txt\t1\t周語上\r\n史/國別\t國語.txt\t2\t穆王將征犬戎\r\n"), std::string::npos) << prox;

  // Failures leave the target as it was and no temporary file behind.
  test::write_file(tsv, "old");
  const std::vector<std::pair<std::vector<std::string>, int>> failing = {
      {{"export-results", "无此句", tsv}, 1},   // nothing to export
      {{"export-book", "99", tsv}, 1},          // no such book
      {{"export-book", "x", tsv}, 2},
      {{"export-book", "3"}, 2},
      {{"export-results", "穆王"}, 2},
      {{"export-results", "--mode", "near", "穆王", tsv}, 2},
  };
  for (const auto& [args, want] : failing) {
    EXPECT_EQ(run_cli(lib.data, args).first, want) << args[0] << " " << args[1];
    EXPECT_EQ(test::read_file(tsv), "old");
  }
  EXPECT_EQ(run_cli(lib.data, {"export-book", "3", lib.dir.file("no/such/folder/a.txt")}).first, 1);
  for (const auto& e : std::filesystem::directory_iterator(lib.dir.file("out"))) {
    EXPECT_EQ(e.path().string().find(".quillora-tmp"), std::string::npos) << e.path();
  }
}

TEST(CliSpeed, AutoGivesTheSameHitsWithAndWithoutTheIndex) {
  Lib lib;
  auto lines = [&](const std::vector<std::string>& args) {
    std::string out = run_cli(lib.data, args).second;
    return out.substr(out.find('\n') + 1);  // the hits, without the timing line
  };
  const std::string full = lines({"search", "--speed", "full", "穆王"});
  ASSERT_NE(full, "");
  ASSERT_EQ(run_cli(lib.data, {"grams", "build"}).second, "{\"ready\": true}\n");
  EXPECT_EQ(lines({"search", "穆王"}), full);
  EXPECT_EQ(lines({"search", "--speed", "auto", "穆王"}), full);
  EXPECT_EQ(lines({"search", "--speed", "light", "穆王"}), full);
  std::filesystem::remove(lib.grams_db);
  EXPECT_EQ(lines({"search", "穆王"}), full);
  EXPECT_EQ(run_cli(lib.data, {"search", "--speed", "fast", "穆王"}).first, 2);
}
