// quillora-cli: the library engine from the command line.
//
//   quillora-cli [--data DIR] map TABLE
//   quillora-cli [--data DIR] import [--folder F] PATH...
//   quillora-cli [--data DIR] stats
//   quillora-cli [--data DIR] remove [--compact] ID...
//   quillora-cli [--data DIR] grams build|update|ready
//   quillora-cli [--data DIR] search [--mode phrase|unordered] [--any-order] [--span N] [--scope F]
//                                    [--speed auto|full|light] [--max N] [--] QUERY
//   quillora-cli [--data DIR] titles QUERY
//   quillora-cli [--data DIR] export-book ID FILE
//   quillora-cli [--data DIR] export-results [search options] QUERY FILE
//   quillora-cli [--data DIR] bench-search --queries FILE [--speed auto|full|light] [--repeat K]
//   quillora-cli [--data DIR] COMMAND --help
//
// DIR holds library.db (default: the data directory the application uses).
// Results go to stdout as UTF-8 JSON; progress for long work goes to stderr.
// Exit status: 0 done, 1 failed (the message on stderr), 2 bad usage (the
// message and the usage on stderr). COMMAND --help prints that command's
// help on stdout and exits 0.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli_books.h"
#include "cli_grams.h"
#include "cli_search.h"
#include "console.h"
#include "data_dir.h"
#include "json_out.h"
#include "quillora/engine.h"

namespace fs = std::filesystem;
using namespace quillora;

namespace {

// Turns one command line into one engine call and an exit status. main takes an optional leading
// --data, answers requests for help, settles the path of library.db and picks a handler by the
// command word; map, import, stats and remove are handled here, the others by functions in cli::
// that take the same database path and remaining arguments. The handlers here check their
// arguments before they open the database and throw UsageError when these are wrong. Each prints
// its JSON only after the engine call has returned, and main turns whatever was thrown into a
// message and status 1 or 2.
const char* USAGE =
    "用法: quillora-cli [--data DIR] COMMAND ...\n"
    "  map TABLE                     从字表对照文件生成字组映射\n"
    "  import [--folder F] PATH...   导入 TXT 文件或文件夹（递归）\n"
    "  stats                         书库统计\n"
    "  grams build|update|ready      轻量模式索引（library_grams.db）\n"
    "  remove [--compact] ID...      移除书籍（--compact：随后压缩数据库并重建轻量索引）\n"
    "  search [--mode phrase|unordered] [--any-order] [--span N] [--scope F]\n"
    "         [--speed auto|full|light] [--max N] [--] QUERY   检索内容\n"
    "  titles QUERY                  按书名查找书籍\n"
    "  export-book ID FILE           导出一本书（UTF-8 带 BOM，CR LF 换行）\n"
    "  export-results [检索选项] QUERY FILE   检索并导出全部结果（制表符分隔）\n"
    "  bench-search --queries FILE [--speed auto|full|light] [--repeat K]   检索性能测试\n"
    "COMMAND --help 显示该命令的说明。退出码：0 完成，1 失败，2 用法错误。\n";

// Each command's help, printed by `quillora-cli COMMAND --help`.
struct CommandHelp {
  // The command word exactly as typed; it has to equal the string main compares against, or --help
  // for that command finds nothing.
  const char* name;
  const char* text;
};

// Kept in step by hand with USAGE and with the chain of comparisons in main: a new command needs
// an entry in all three.
const CommandHelp COMMAND_HELP[] = {
    {"map",
     "用法: quillora-cli [--data DIR] map TABLE\n"
     "从字表对照文件 TABLE 生成字组映射，替换书库中原有的映射。\n"
     "每行一个字、空白、与它等同的字；其他行不计。程序旁的「内置字表对照.txt」即可使用。\n"
     "输出: {\"groups\": 组数}\n"},
    {"import",
     "用法: quillora-cli [--data DIR] import [--folder F] PATH...\n"
     "导入 TXT 文件；PATH 为文件夹时递归导入其中以 .txt 结尾的文件，按子文件夹归入目录。\n"
     "  --folder F   放入书库目录 F（默认根目录）\n"
     "大小与修改时间未变的文件跳过。须先生成字组映射。\n"
     "输出: {\"imported\": N, \"failed\": N, \"skipped\": N, \"failures\": [[文件, 原因], ...], \"grams_ready\": 真假}\n"},
    {"stats",
     "用法: quillora-cli [--data DIR] stats\n"
     "书库统计。输出: {\"books\": 书数, \"lines\": 行数, \"chars\": 字数, \"db_bytes\": 数据库字节数}\n"},
    {"grams",
     "用法: quillora-cli [--data DIR] grams build|update|ready\n"
     "轻量模式的二元索引 library_grams.db：build 重建，update 补入新导入的书，ready 只检查。\n"
     "输出: {\"ready\": 真假}，即索引是否与书库一致。\n"},
    {"remove",
     "用法: quillora-cli [--data DIR] remove [--compact] ID...\n"
     "按编号移除书籍。--compact：随后压缩数据库并重建轻量索引。\n"
     "输出: {\"removed\": N, \"db_bytes_before\": N, \"db_bytes_after\": N, \"grams_ready\": 真假}\n"},
    {"search",
     "用法: quillora-cli [--data DIR] search [选项] [--] QUERY\n"
     "检索书籍正文，与窗口的「正文检索」相同。\n"
     "  --mode phrase|unordered   连续短语（默认）或相邻搜索（空格分隔多个词）\n"
     "  --any-order               相邻搜索不限词序（模糊搜）\n"
     "  --span N                  相邻搜索的字数范围（默认 200）\n"
     "  --scope F                 只在书库目录 F 及其子目录中检索\n"
     "  --speed auto|full|light   auto（默认）：轻量索引就绪时用轻量模式，否则全速；结果相同\n"
     "  --max N                   最多输出 N 条（总数仍为精确值）\n"
     "以 - 开头的查询请放在 -- 之后。\n"
     "输出: 首行 {\"total\": 总数, \"returned\": 条数, \"ms\": 毫秒}，随后每条命中一行\n"
     "  {\"fid\": 编号, \"name\": 书名, \"line\": 行号(从0), \"text\": 该行, \"spans\": [[行, 起, 止], ...], \"folder\": 目录}\n"},
    {"titles",
     "用法: quillora-cli [--data DIR] titles QUERY\n"
     "按书名查找书籍，与窗口「搜书」相同：有字组映射时简繁异体视同一字，查询中的空白不计。\n"
     "输出: 首行 {\"total\": 本数}，随后每本书一行（按书名排序）\n"
     "  {\"fid\": 编号, \"name\": 书名, \"folder\": 目录, \"encoding\": 编码, \"size\": 字节数}\n"},
    {"export-book",
     "用法: quillora-cli [--data DIR] export-book ID FILE\n"
     "把编号为 ID 的书导出到 FILE，与窗口「导出当前书籍…」相同：UTF-8 带 BOM，每行以 CR LF 结尾。\n"
     "FILE 写完整后才替换原文件；失败时原文件不变。\n"
     "输出: {\"name\": 书名, \"lines\": 行数}\n"},
    {"export-results",
     "用法: quillora-cli [--data DIR] export-results [检索选项] [--] QUERY FILE\n"
     "按 search 的选项检索，把全部结果（最多 100,000 条）导出到 FILE，与窗口「导出检索结果…」相同：\n"
     "UTF-8 带 BOM、制表符分隔、CR LF 换行；首行为检索词、模式、命中数与导出时间，\n"
     "随后每条命中所涉及的每一行一行，连续短语的命中部分以【】标出。没有结果时不写文件。\n"
     "FILE 写完整后才替换原文件；失败时原文件不变。\n"
     "输出: {\"total\": 总数, \"hits\": 导出条数, \"lines\": 数据行数}\n"},
    {"bench-search",
     "用法: quillora-cli [--data DIR] bench-search --queries FILE [--speed auto|full|light] [--repeat K]\n"
     "检索性能测试：先如窗口启动时预热缓存，再把 FILE 中每个查询（每行一个 JSON）各运行 K 次（默认 5）。\n"
     "默认以全速模式测量。每个查询输出一行，最后一行为汇总。\n"},
};

// The help of command, or null when there is no such command.
const char* command_help(const std::string& command) {
  // A linear search with exact, case-sensitive comparison. The returned text is a string literal,
  // so the pointer stays valid for the whole run.
  for (const CommandHelp& h : COMMAND_HELP) {
    if (command == h.name) return h.text;
  }
  return nullptr;
}

// True when the arguments of a command ask for its help: --help or -h
// before any "--".
bool asks_help(const std::vector<std::string>& rest) {
  // The scan knows nothing of options that take a value, so "search --scope -h" also counts as a
  // request for help. "search -- -h" does not: the loop stops at "--" and -h stays a query.
  for (const std::string& a : rest) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

using cli::UsageError;

// Replaces the stored character map with the one read from a table file, and reports the number of
// groups now stored.
int cmd_map(const std::string& db_path, const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("map 需要一个字表文件路径");
  // A table without groups fails here, before the stored map is touched.
  const NormTable table = read_norm_table(args[0]);
  Connection& conn = get_conn(db_path);
  // Counted before store_norm overwrites the map, since the notice below needs the old number.
  // Zero means there was nothing to replace, and then no notice is printed.
  const int64_t before = norm_group_count(conn);
  int groups = store_norm(conn, table);
  close_thread_conn(db_path);
  if (before > 0) std::fprintf(stderr, "%s\n", norm_replaced_notice(before, groups).c_str());
  std::printf("{\"groups\": %d}\n", groups);
  return 0;
}

// Works in three steps: sort the arguments into paths and a folder, expand directories into single
// items, then run one import job over the whole list and print its report.
int cmd_import(const std::string& db_path, const std::vector<std::string>& args) {
  std::string folder;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--folder") {
      if (i + 1 >= args.size()) throw UsageError("--folder 需要一个目录名");
      // The pre-increment consumes the value so the loop does not take it for a path. A repeated
      // --folder overrides the earlier one, and the last value holds for every path, even those
      // written before it, because items are built only after this loop.
      folder = args[++i];
    } else if (args[i] == "--") {
      // Everything after the marker is a path, even a literal "--folder". The + 1 skips the marker
      // itself; when it is the last argument the range is empty.
      paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty()) throw UsageError("import 需要至少一个文件或文件夹");

  std::vector<ImportItem> items;
  // Shared by all gather_folder_items calls below, so notes from several directories end up in one
  // list.
  std::vector<FolderNote> unread;
  for (const auto& p : paths) {
    std::error_code ec;
    // With the error_code overload a missing or unreadable path gives false instead of throwing.
    // It is then queued as a plain file, and its outcome is left to the import job.
    if (fs::is_directory(to_path(p), ec)) {
      auto found = gather_folder_items(p, folder, &unread);
      items.insert(items.end(), found.begin(), found.end());
    } else {
      items.push_back(ImportItem{p, folder});
    }
  }

  ImportEvents events;
  events.phase = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  events.progress = [](int done, int total, const std::string& name) {
    // Thins out the progress lines: the first file, every fiftieth after it, and the last. For 120
    // files that is 1, 51, 101 and 120.
    if (done == total || done % 50 == 1) std::fprintf(stderr, "构建主库中（%d/%d）：%s\n", done, total, name.c_str());
  };
  events.gram_sync_start = [] { std::fprintf(stderr, "正在同步二元索引…\n"); };
  ImportReport r = run_import_job(db_path, items, events);
  // The folders were gathered here, outside the job, so they are put into the report afterwards;
  // this must come before the JSON below reads r.unread_folders.
  r.unread_folders = std::move(unread);

  // [[a, b], ...]
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& list) {
    // Builds a JSON array of two-element arrays, with the separator written before every element
    // but the first. An empty list gives "[]", and quoting goes through json::quote so that paths
    // and messages stay valid JSON.
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      out.append("[").append(json::quote(list[i].first));
      out.append(", ").append(json::quote(list[i].second)).append("]");
    }
    return out + "]";
  };
  std::string out = "{\"imported\": " + std::to_string(r.imported) + ", \"failed\": " + std::to_string(r.failed) +
                    ", \"skipped\": " + std::to_string(r.skipped) + ", \"failures\": " + pairs(r.failures);
  out += ", \"grams_ready\": ";
  out += r.grams_ready ? "true" : "false";
  // The books imported with decoding errors, the empty ones, and the
  // folders passed over: what a reader may want to look at.
  out += ", \"decoded_with_errors\": [";
  for (size_t i = 0; i < r.decoded_with_errors.size(); ++i) {
    const DecodeNote& d = r.decoded_with_errors[i];
    if (i) out += ", ";
    out.append("{\"path\": ").append(json::quote(d.path));
    out.append(", \"encoding\": ").append(json::quote(d.encoding));
    out.append(", \"replaced\": ").append(std::to_string(d.replaced)).append("}");
  }
  // Closes the array of decoding notes and opens the next one in the same string; the pieces only
  // form valid JSON in this order.
  out += "], \"empty_files\": [";
  for (size_t i = 0; i < r.empty_files.size(); ++i) {
    if (i) out += ", ";
    out += json::quote(r.empty_files[i]);
  }
  out += "], \"unread_folders\": " + pairs(r.unread_folders) + "}";
  std::printf("%s\n", out.c_str());
  // Whatever failed is said on standard error, and the status says so too.
  if (r.disk_full) {
    // Takes the last recorded failure as the reason for the stop, so a report with disk_full set
    // must hold at least one failure.
    std::fprintf(stderr, "导入已停止：%s\n已导入的书籍保留；其余 %d 个文件未导入。\n", r.failures.back().second.c_str(),
                 r.left);
  }
  if (!r.grams_error.empty()) std::fprintf(stderr, "轻量索引未能更新：%s\n", r.grams_error.c_str());
  // The conditional binds more loosely than ||, so any one of the three conditions gives 1.
  // Skipped files, empty files, decoding errors and unread folders leave the status at 0. The JSON
  // has been printed in either case.
  return r.failed > 0 || r.disk_full || !r.grams_error.empty() ? 1 : 0;
}

// Parses every id before the database is opened, so one malformed argument stops the command with
// nothing removed.
int cmd_remove(const std::string& db_path, const std::vector<std::string>& args) {
  bool compact = false;
  std::vector<int64_t> ids;
  for (const auto& a : args) {
    if (a == "--compact") {
      compact = true;
      continue;
    }
    // Receives the number of characters stoll consumed, which is how trailing text is noticed:
    // "12abc" yields 12 with used at 2, not 5, and is refused.
    size_t used = 0;
    long long id = 0;
    try {
      id = std::stoll(a, &used);
    } catch (const std::exception&) {
      // Covers text without a number and numbers too large for long long. Zero cannot equal the
      // length of a non-empty argument, so the test below refuses it; an empty argument would
      // match zero and therefore needs its own check.
      used = 0;
    }
    if (used != a.size() || a.empty()) throw UsageError("不是书籍编号：" + a);
    ids.push_back(id);
  }
  if (ids.empty()) throw UsageError("remove 需要至少一个书籍编号");

  // Has to be read before the job runs, as the size cannot be recovered afterwards.
  int64_t before = library_stats(get_conn(db_path)).db_bytes;
  RemoveEvents events;
  events.progress = [](int done, int total) {
    if (done == total || done % 50 == 0) std::fprintf(stderr, "正在移除（%d/%d）…\n", done, total);
  };
  events.phase = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  events.gram_progress = [](int64_t done, int64_t total) {
    std::fprintf(stderr, "grams %lld/%lld\n", static_cast<long long>(done), static_cast<long long>(total));
  };
  RemoveReport r = run_remove_job(db_path, ids, compact, events);
  Connection& conn = get_conn(db_path);
  // After compaction the sizes and the index state come from the job's own report, and the earlier
  // measurement is replaced as well, so both numbers share one source. Without it, size and index
  // are queried afresh here.
  int64_t after = compact ? r.size_after : library_stats(conn).db_bytes;
  if (compact) before = r.size_before;
  bool ready = compact ? r.grams_ready : gram_index_ready(conn);
  std::printf("{\"removed\": %zu, \"db_bytes_before\": %lld, \"db_bytes_after\": %lld, \"grams_ready\": %s}\n",
              r.removed.size(), static_cast<long long>(before), static_cast<long long>(after),
              ready ? "true" : "false");
  return 0;
}

int cmd_stats(const std::string& db_path, const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("stats 不接受参数");
  const LibraryStats st = library_stats(get_reading_conn(db_path));
  // The casts make the arguments match %lld on every platform, since int64_t is plain long on some
  // of them.
  const auto books = static_cast<long long>(st.books), lines = static_cast<long long>(st.lines),
             chars = static_cast<long long>(st.chars), bytes = static_cast<long long>(st.db_bytes);
  std::printf("{\"books\": %lld, \"lines\": %lld, \"chars\": %lld, \"db_bytes\": %lld}\n", books, lines, chars, bytes);
  return 0;
}

}  // namespace

// --data is recognised only ahead of the command; later it is passed on to the command like any
// other argument.
int main(int argc, char** argv) {
  // Comes before any output, because usage and help texts contain Chinese too.
  cli::use_utf8_console();
  const std::vector<std::string> args = cli::utf8_arguments(argc, argv);
  std::string data_dir;
  size_t i = 0;
  if (i < args.size() && args[i] == "--data") {
    if (i + 1 >= args.size()) {
      std::fputs(USAGE, stderr);
      return 2;
    }
    data_dir = args[i + 1];
    i += 2;
  }
  if (i >= args.size() || args[i] == "--help" || args[i] == "-h") {
    // Usage that was asked for goes to stdout with status 0; a missing command gets the same text
    // on stderr with status 2.
    std::fputs(USAGE, args.size() > i ? stdout : stderr);
    return i >= args.size() ? 2 : 0;
  }
  const std::string command = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
  if (asks_help(rest)) {
    // For an unknown command there is no help text, so control falls through to the dispatch
    // below, which reports it with status 2. Known help returns before any library path is worked
    // out.
    if (const char* help = command_help(command)) {
      std::fputs(help, stdout);
      return 0;
    }
  }
  if (data_dir.empty()) data_dir = cli::default_data_dir(argv[0]);
  const std::string db_path = from_path(to_path(data_dir) / "library.db");

  try {
    if (command == "map") return cmd_map(db_path, rest);
    if (command == "import") return cmd_import(db_path, rest);
    if (command == "stats") return cmd_stats(db_path, rest);
    if (command == "remove") return cmd_remove(db_path, rest);
    if (command == "grams") return cli::cmd_grams(db_path, rest);
    if (command == "search") return cli::cmd_search(db_path, rest);
    if (command == "titles") return cli::cmd_titles(db_path, rest);
    if (command == "export-book") return cli::cmd_export_book(db_path, rest);
    if (command == "export-results") return cli::cmd_export_results(db_path, rest);
    if (command == "bench-search") return cli::cmd_bench_search(db_path, rest);
    std::fprintf(stderr, "未知命令：%s\n%s", command.c_str(), USAGE);
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n%s", e.what(), USAGE);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
