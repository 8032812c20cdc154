// quillora-cli's search and bench-search commands: the exact lines search
// prints (other tools parse them), option handling and exit statuses, and
// the shape of the benchmark's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

// Three books, ids 1..3 in this order. Cleaned lengths 20, 10 and 2.
struct Lib : test::Library {
  Lib() {
    ImportReport r = run_import_job(db,
                                    {{write_src("a.txt", "床前明月光，\n疑是地上霜。\n舉頭望明月，\n低頭思故鄉。\n"), "甲/乙"},
                                     {write_src("b.txt", "國破山河在，\n明月照我還。\n"), "甲外"},
                                     {write_src("c.txt", "-國家-\n"), ""}},
                                    {});
    EXPECT_EQ(r.imported, 3);
  }
};

using test::run_cli;

// Timings vary: every "..._ms": 1.234 becomes "..._ms": T (three decimals
// required).
std::string mask_ms(const std::string& s) {
  static const std::regex ms(R"re(("[a-z_]*ms"): [0-9]+\.[0-9]{3}([,}]))re");
  return std::regex_replace(s, ms, "$1: T$2");
}

const std::string LINE_0 = R"({"fid": 1, "name": "a.txt", "line": 0, "text": "床前明月光，", )";
const std::string LINE_2 = R"({"fid": 1, "name": "a.txt", "line": 2, "text": "舉頭望明月，", )";
const std::string B_LINE_1 = R"({"fid": 2, "name": "b.txt", "line": 1, "text": "明月照我還。", )";

}  // namespace

TEST(CliSearch, PrintsTheTotalThenOneExactJsonLinePerHit) {
  Lib lib;
  const std::string head1 = R"({"total": 1, "returned": 1, "ms": T})" "\n";
  const std::string none = R"({"total": 0, "returned": 0, "ms": T})" "\n";
  const std::string cross = LINE_0 + R"("spans": [[0, 2, 5], [1, 0, 2]], "folder": "甲/乙"})" "\n";
  const std::string near = LINE_2 + R"("spans": [[2, 3, 5], [3, 3, 5]], "folder": "甲/乙"})" "\n";
  const std::string mingyue_a = LINE_0 + R"("spans": [[0, 2, 4]], "folder": "甲/乙"})" "\n" + LINE_2 +
                                R"("spans": [[2, 3, 5]], "folder": "甲/乙"})" "\n";
  const std::string mingyue_b = B_LINE_1 + R"("spans": [[1, 0, 2]], "folder": "甲外"})" "\n";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      // A phrase across a line break: one span on each line.
      {{"search", "明月光疑是"}, 0, head1 + cross},
      {{"search", "--speed", "light", "--mode", "phrase", "明月光疑是"}, 0, head1 + cross},
      // Proximity: typed order, any order, and a window one too small.
      {{"search", "--mode", "unordered", "--span", "10", "明月 故鄉"}, 0, head1 + near},
      {{"search", "--mode", "unordered", "--span", "10", "故鄉 明月"}, 0, none},
      {{"search", "--mode", "unordered", "--any-order", "--span", "10", "故鄉 明月"}, 0, head1 + near},
      {{"search", "--mode", "unordered", "--any-order", "--span", "6", "故鄉 明月"}, 0, none},
      // Scope covers 甲/乙 but not its sibling 甲外; --max keeps the exact total.
      {{"search", "明月"}, 0, R"({"total": 3, "returned": 3, "ms": T})" "\n" + mingyue_a + mingyue_b},
      {{"search", "--scope", "甲", "明月"}, 0, R"({"total": 2, "returned": 2, "ms": T})" "\n" + mingyue_a},
      {{"search", "--max", "1", "明月"}, 0,
       R"({"total": 3, "returned": 1, "ms": T})" "\n" + LINE_0 + R"("spans": [[0, 2, 4]], "folder": "甲/乙"})" "\n"},
      {{"search", "--max", "1", "--", "-國家"}, 0,
       head1 + R"({"fid": 3, "name": "c.txt", "line": 0, "text": "-國家-", "spans": [[0, 1, 3]], "folder": ""})" "\n"},
      // Nothing to search, or one character: refused as the window refuses
      // them (status 1), not answered with no hits.
      {{"search", ""}, 1, ""},
      {{"search", "，。！ "}, 1, ""},
      {{"search", "--mode", "unordered", "、 +"}, 1, ""},
      {{"search", "明"}, 1, ""},
      // Usage errors: nothing on stdout, status 2.
      {{"search", "-國家"}, 2, ""},
      {{"search"}, 2, ""},
      {{"search", "明月", "故鄉"}, 2, ""},
      {{"search", "--mode", "near", "明月"}, 2, ""},
      {{"search", "--span", "0", "--mode", "unordered", "明月"}, 2, ""},
      {{"search", "--max", "x", "明月"}, 2, ""},
      {{"search", "--speed", "fast", "明月"}, 2, ""},
      {{"search", "--scope"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    auto [status, out] = run_cli(lib.data, c.args);
    EXPECT_EQ(status, c.status) << label;
    EXPECT_EQ(mask_ms(out), c.out) << label;
  }

  // A library without a variant map cannot be searched.
  test::TempDir empty;
  auto [status, out] = run_cli(empty.str(), {"search", "明月"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
}

TEST(CliBenchSearch, OneLinePerQueryThenSummary) {
  Lib lib;
  std::string queries = lib.dir.file("queries.jsonl");
  test::write_file(queries,
                   "\xEF\xBB\xBF{\"q\": \"明月\", \"mode\": \"phrase\"}\n"
                   "{\"q\": \"\\u6545\\u9109 \\u660e\\u6708\", \"mode\": \"unordered\", \"ordered\": false, "
                   "\"span\": 10, \"scope\": \"\"}\n"
                   "\r\n"
                   "  {\"scope\": \"甲/乙\", \"q\": \"\\\"\\ud840\\udc00\\\\\\/\\n\", \"ordered\": true, "
                   "\"span\": 1e2, \"note\": null}\r\n");
  auto [status, out] = run_cli(lib.data, {"bench-search", "--queries", queries, "--repeat", "2"});
  ASSERT_EQ(status, 0);
  ASSERT_GE(out.size(), 2u);
  size_t summary = out.rfind('\n', out.size() - 2) + 1;
  EXPECT_EQ(mask_ms(out.substr(0, summary)),
            R"({"q": "明月", "mode": "phrase", "total": 3, "median_ms": T, "min_ms": T})" "\n"
            R"({"q": "故鄉 明月", "mode": "unordered", "total": 1, "median_ms": T, "min_ms": T})" "\n"
            R"({"q": "\"𠀀\\/\n", "mode": "phrase", "total": 0, "median_ms": T, "min_ms": T})" "\n");
  std::smatch m;
  std::string last = out.substr(summary);
  ASSERT_TRUE(std::regex_match(
      last, m,
      std::regex(R"re(\{"median_ms": ([0-9.]+), "prewarm_ms": ([0-9.]+), "chars_ms": ([0-9.]+), )re"
                 R"re("peak_rss_mb": ([0-9.]+), "search_mem_mb": ([0-9.]+), "cleaned_chars": 32, )re"
                 R"re("phrase_median_ms": ([0-9.]+), "proximity_median_ms": ([0-9.]+), "phrase_max_ms": ([0-9.]+)\}\n)re")))
      << last;
  EXPECT_LE(std::stod(m[3]), std::stod(m[2]));  // the character sets are ready before the prewarm ends
  EXPECT_GT(std::stod(m[4]), 0);
  EXPECT_GT(std::stod(m[5]), 0);                // the prewarm left the texts in memory
  EXPECT_LE(std::stod(m[6]), std::stod(m[8]));  // a median never exceeds the maximum

  // Malformed query files fail with status 1 before any search.
  const std::vector<std::string> bad = {
      R"({"q": "\ud840"})",     R"({"q": "\udc00x"})",       R"({"q": 5})",
      R"({"mode": "phrase"})",  R"({"q": "a", "span": 1.5})", R"({"q": "a", "mode": "near"})",
      R"({"q": "a"} x)",        R"({"q": "a", "span": 01})",  R"({"q": "a\x"})",
      R"({"q": "a",})",         "{\"q\": \"a\tb\"}",         "",
  };
  for (const auto& line : bad) {
    test::write_file(queries, line + "\n");
    auto [st, o] = run_cli(lib.data, {"bench-search", "--queries", queries});
    EXPECT_EQ(st, 1) << line;
    EXPECT_EQ(o, "") << line;
  }
  EXPECT_EQ(run_cli(lib.data, {"bench-search"}).first, 2);
  EXPECT_EQ(run_cli(lib.data, {"bench-search", "--queries", queries, "--repeat", "0"}).first, 2);
}
