// quillora-cli's titles, export-book and export-results (see cli_books.h).
#include "cli_books.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "cli_search.h"
#include "json_out.h"
#include "quillora/engine.h"

namespace fs = std::filesystem;

namespace quillora::cli {

namespace {

// An export file written whole or not at all: the byte-order mark and the
// lines go to a temporary file beside the target, which commit() renames
// over it. Without a commit the temporary file is removed.
class ExportTarget {
 public:
  // Keeps the path twice: path_ as given, for the messages, and target_ converted for the file
  // system. A failed write of the mark is not tested here. It stays set in the stream, so the next
  // line() or commit() reports it.
  explicit ExportTarget(const std::string& path) : path_(path), target_(to_path(path)) {
    // The suffix is appended to the full name, so "a/b.txt" is written as "a/b.txt.quillora-tmp".
    // Staying in the same folder lets commit() rename it without crossing file systems.
    tmp_ = target_;
    tmp_ += ".quillora-tmp";
    // Binary mode keeps Windows from adding a second CR to the line ends written by line().
    // Truncation discards what an interrupted run may have left under the same name.
    out_.open(tmp_, std::ios::binary | std::ios::trunc);
    if (!out_) fail();
    out_.write(EXPORT_BOM.data(), static_cast<std::streamsize>(EXPORT_BOM.size()));
  }
  ~ExportTarget() {
    if (!committed_) {
      // Closed first because Windows does not remove a file that is still open. The error_code
      // form of remove keeps the destructor from throwing while another exception is unwinding.
      out_.close();
      std::error_code ec;
      fs::remove(tmp_, ec);
    }
  }
  ExportTarget(const ExportTarget&) = delete;
  ExportTarget& operator=(const ExportTarget&) = delete;

  void line(std::string_view utf8) {
    out_.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    out_.write(EXPORT_LINE_END.data(), static_cast<std::streamsize>(EXPORT_LINE_END.size()));
    if (!out_) fail();
  }

  void commit() {
    // Closing flushes the last buffered bytes, so a full disk can show only now. The test must
    // therefore come between the close and the rename.
    out_.close();
    if (!out_) fail();
    std::error_code ec;
    fs::rename(tmp_, target_, ec);
    if (ec) throw Error("无法写入文件：" + path_ + "\n" + ec.message());
    // Set only after the rename succeeded. On the throw above, the destructor still removes the
    // temporary file.
    committed_ = true;
  }

 private:
  [[noreturn]] void fail() const {
    // Copied before the message is built, since the allocations for it may change errno.
    const int err = errno;
    throw Error("无法写入文件：" + path_ + "\n" + (err != 0 ? std::strerror(err) : "写入失败"));
  }

  std::string path_;
  fs::path target_;
  fs::path tmp_;
  std::ofstream out_;
  bool committed_ = false;
};

// The local time as the window writes it in the results header.
std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The two functions take their arguments in opposite order. Both fill the caller's tm instead of
  // a shared static one.
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The whole text must be the number: "12x" stops at used = 1 + 1 = 2 of 3 characters and is
// refused. A number too large for long long makes stoll throw, which ends in the same UsageError.
// A negative number passes and is left to the lookup.
int64_t parse_book_id(const std::string& text) {
  size_t used = 0;
  long long id = 0;
  try {
    id = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Empty text needs its own test, because used and size() would both be 0.
  if (text.empty() || used != text.size()) throw UsageError("不是书籍编号：" + text);
  return id;
}

}  // namespace

int cmd_titles(const std::string& db_path, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // A lone "-" is taken as a keyword. Longer words starting with "-" must follow "--".
    if (args[i].starts_with("-") && args[i].size() > 1) throw UsageError("titles 不认识选项 " + args[i]);
    positional.push_back(args[i]);
  }
  if (positional.size() != 1) throw UsageError("titles 需要恰好一个书名关键词");
  const std::string q = title_query(positional[0]);
  if (q.empty()) throw UsageError("请输入要搜索的书名关键词");

  Connection& conn = get_conn(db_path);
  // The window searches through its map when the library has one.
  std::optional<CharMap> cmap;
  // Without variant groups cmap stays empty and search_titles gets a null map.
  if (norm_group_count(conn) > 0) cmap.emplace(load_charmap(conn));
  const std::vector<BookListing> books = search_titles(conn, cmap ? &*cmap : nullptr, q);
  close_thread_conn(db_path);

  std::string out = "{\"total\": " + std::to_string(books.size()) + "}\n";
  for (const BookListing& b : books) {
    out.append("{\"fid\": ").append(std::to_string(b.id)).append(", \"name\": ").append(json::quote(b.name));
    out.append(", \"folder\": ").append(json::quote(b.folder)).append(", \"encoding\": ").append(json::quote(b.encoding));
    out.append(", \"size\": ").append(std::to_string(b.size)).append("}\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int cmd_export_book(const std::string& db_path, const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("export-book 需要书籍编号和目标文件");
  const int64_t id = parse_book_id(args[0]);
  const std::optional<BookText> book = read_book(get_conn(db_path), id);
  close_thread_conn(db_path);
  // Checked before the ExportTarget exists, so an unknown number creates no temporary file.
  if (!book) throw Error("书籍信息不存在：编号 " + args[0]);

  ExportTarget out(args[1]);
  for (const std::string& line : book->lines) out.line(line);
  // The summary is printed only after the commit, so it never announces a file that was not put in
  // place.
  out.commit();
  std::printf("{\"name\": %s, \"lines\": %zu}\n", json::quote(book->name).c_str(), book->lines.size());
  return 0;
}

int cmd_export_results(const std::string& db_path, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  const SearchRequest req = parse_search_args("export-results", args, positional);
  if (positional.size() != 2) throw UsageError("export-results 需要一个查询和目标文件");

  Connection& conn = get_conn(db_path);
  const CharMap cmap = load_charmap(conn);
  apply_speed(conn, req.speed);
  const SearchResult r = search(conn, cmap, positional[0], req.options);
  // Thrown before the target is opened, so an earlier export under that name survives.
  if (r.hits.empty()) throw Error("当前没有【正文检索】结果可导出。");

  int64_t lines = 0;
  {
    // The inner block ends the lives of the reader, which works on conn, and of the target before
    // close_thread_conn() runs.
    ExportTarget out(positional[1]);
    out.line(results_export_header(positional[0], req.options.mode, r.total, local_timestamp()));
    out.line(RESULTS_COLUMN_TITLES);
    LineReader reader(conn);
    lines = results_export_rows(reader, r.hits, req.options.mode == MODE_PHRASE,
                                [&](std::string_view row) { out.line(row); });
    out.commit();
  }
  close_thread_conn(db_path);
  std::printf("{\"total\": %lld, \"hits\": %zu, \"lines\": %lld}\n", static_cast<long long>(r.total), r.hits.size(),
              static_cast<long long>(lines));
  return 0;
}

}  // namespace quillora::cli
