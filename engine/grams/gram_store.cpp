// The index file, library_grams.db, as every part of the index opens and
// reads it: its name beside the library, its opening, the reading of its
// meta and of the books it lists. The stored format is written out at the
// top of gram_index.cpp.
#include "grams/gram_store.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "cleaned/clean.h"
#include "quillora/paths.h"
#include "store/db.h"
#include "util/tuning.h"

namespace quillora {

namespace grams_detail {

std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::unique_ptr<Connection> open_index(const std::string& index_path) {
  auto conn = std::make_unique<Connection>(index_path);
  // A new index file gets large pages (an existing one keeps its own): an
  // update rewrites the lists of every key of the books it adds, which are
  // spread over most of the file, and a build writes all of it, so the fewer
  // pages the fewer reads and writes; the file comes out smaller too.
  // (The page size must be set before the log is.)
  conn->exec("PRAGMA page_size=65536");
  use_wal(*conn, GRAM_BUSY_MS.load());
  conn->exec("CREATE TABLE IF NOT EXISTS grams(gram TEXT PRIMARY KEY, fids BLOB) WITHOUT ROWID");
  conn->exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)");
  conn->commit();
  return conn;
}

namespace {

std::string join_ids(const std::vector<int64_t>& ids) {
  std::string out;
  out.reserve(ids.size() * 6);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> read_meta(Connection& g, const char* key) {
  Stmt s(g, "SELECT value FROM meta WHERE key=?");
  s.bind(1, key);
  if (!s.step() || s.col_is_null(0)) return std::nullopt;
  return std::string(s.col_text(0));
}

void write_meta(Connection& g, const std::vector<int64_t>& ids) {
  Stmt s(g, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  s.bind(1, "gram_fids").bind(2, std::to_string(ids.size())).run();
  s.reset();
  s.bind(1, "gram_fids_list").bind(2, join_ids(ids)).run();
  s.reset();
  g.commit();
}

std::vector<int64_t> stored_ids(Connection& g) {
  std::vector<int64_t> ids;
  if (std::optional<std::string> list = read_meta(g, "gram_fids_list"); list && !list->empty()) {
    std::string_view rest = *list;
    bool well_formed = true;
    while (well_formed) {
      size_t comma = rest.find(',');
      std::optional<int64_t> id = parse_int(rest.substr(0, comma));
      if (!id) well_formed = false;
      else ids.push_back(*id);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (well_formed) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      return ids;
    }
    ids.clear();
  }
  try {
    std::unordered_set<int32_t> seen;
    Stmt s(g, "SELECT fids FROM grams");
    while (s.step()) {
      std::vector<int32_t> list = _offsets_from_bytes(s.col_blob(0));
      seen.insert(list.begin(), list.end());
    }
    ids.assign(seen.begin(), seen.end());
    std::sort(ids.begin(), ids.end());
  } catch (const std::exception&) {
    ids.clear();  // an unreadable index lists nothing: the next update builds it whole
  }
  return ids;
}

}  // namespace grams_detail

using namespace grams_detail;

std::string _grams_db_path(const std::string& db_path) {
  std::error_code ec;
  fs::path main = fs::absolute(to_path(db_path), ec);
  if (ec) main = to_path(db_path);
  main = main.lexically_normal();
  return from_path(main.parent_path() / (main.stem().u8string() + u8"_grams.db"));
}

}  // namespace quillora
