// What the block driver needs besides its loops: the read snapshot around
// a search, the records a thread keeps and the book rows they name, the
// rebuilding of a text without a record from its lines, and the connection
// settings of light and full mode.
#include "search/search_driver.h"

#include <unordered_set>

#include "cleaned/clean.h"
#include "util/thread_object.h"

namespace quillora::search_detail {

namespace {

constexpr const char* UNKNOWN_BOOK = "未知";

// Connections of this thread whose page cache and memory map a light-mode
// search has lowered; a full-mode search puts them back.
struct Lowered {
  std::unordered_set<uint64_t> serials;
};

}  // namespace

ReadSnapshot::ReadSnapshot(Connection& conn) : conn_(conn) {
  if (!conn_.in_transaction()) {
    conn_.exec("BEGIN");
    began_ = true;
  }
}

ReadSnapshot::~ReadSnapshot() {
  if (!began_) return;
  try {
    conn_.commit();
  } catch (...) {
    try {
      conn_.rollback();
    } catch (...) {
      // Silent: a read-only snapshot has nothing to lose, and a destructor
      // must not throw.
    }
  }
}

const std::pair<std::string, std::string>& SearchState::book_row(int64_t fid) {
  auto it = books.find(fid);
  if (it != books.end()) return it->second;
  Stmt s(conn, "SELECT name, folder FROM books WHERE id=?");
  s.bind(1, fid);
  std::pair<std::string, std::string> row{UNKNOWN_BOOK, ""};
  if (s.step()) row = {std::string(s.col_text(0)), std::string(s.col_text(1))};
  return books[fid] = std::move(row);
}

void SearchState::add_hit(int64_t fid, int64_t ln, BookLines& lines, std::vector<Span> spans) {
  ++result.total;
  if (static_cast<int64_t>(result.hits.size()) >= cap) return;
  const auto& row = book_row(fid);
  std::optional<std::string_view> text = lines.get(ln);
  result.hits.push_back(
      SearchHit{fid, row.first, ln, text ? std::string(*text) : std::string(), std::move(spans), row.second});
}

CleanEntryPtr rebuild_from_lines(Connection& conn, const CharMap& cmap, int64_t fid, BookLines& lines) {
  CleanText ct;
  bool any = false;
  Stmt s(conn, "SELECT line_no, text FROM lines WHERE file_id=? ORDER BY line_no");
  s.bind(1, fid);
  while (s.step()) {
    any = true;
    std::string_view text = s.col_text(1);
    append_clean_line(cmap, text, ct);
    lines.remember(s.col_int(0), text);
  }
  if (!any) return nullptr;
  return make_clean_entry(ct.text, std::move(ct.offsets));
}

void use_light_settings(Connection& c) {
  try {
    c.exec("PRAGMA cache_size=-4096");
    c.exec("PRAGMA mmap_size=0");
    thread_object<Lowered>().serials.insert(c.serial());
  } catch (const std::exception&) {
    // Silent: the settings only trade memory for speed; searches stay right.
  }
}

void use_full_settings(Connection& c) {
  if (!thread_object<Lowered>().serials.erase(c.serial())) return;
  try {
    use_library_memory_settings(c);
  } catch (const std::exception&) {
    // Silent: the settings only trade memory for speed; searches stay right.
  }
}

}  // namespace quillora::search_detail
