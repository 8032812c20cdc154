// The bigram index read on behalf of a connection to the library: the
// reader kept with the connection, opened again when the file under the
// index's name changes, and the candidate books of a search.
#include "grams/gram_reader.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cleaned/clean.h"
#include "grams/gram_store.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "store/library_rows.h"

namespace quillora::grams_detail {

namespace {

// Which file is under path now. A build that finds the index damaged or
// foreign removes it and makes a new one; a reader still open on the old
// file would go on reading what was removed. Windows does not remove a
// file that is open, so there the name alone tells.
bool file_identity(const std::string& path, uint64_t& dev, uint64_t& ino) {
#ifdef _WIN32
  dev = ino = 0;
  std::error_code ec;
  return fs::exists(to_path(path), ec);
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = static_cast<uint64_t>(st.st_dev);
  ino = static_cast<uint64_t>(st.st_ino);
  return true;
#endif
}

}  // namespace

GramReader* kept_reader(Connection& conn, bool create, bool* absent) {
  try {
    std::optional<std::string> main = _conn_db_path(conn);
    if (!main || main->empty()) return nullptr;
    std::string path = _grams_db_path(*main);
    auto kept = std::static_pointer_cast<GramReader>(conn.companion());
    uint64_t dev = 0, ino = 0;
    const bool exists = file_identity(path, dev, ino);
    if (kept && kept->path == path && exists && dev == kept->dev && ino == kept->ino) return kept.get();
    conn.companion().reset();
    if (!exists && !create) {
      if (absent) *absent = true;
      return nullptr;
    }
    auto fresh = std::make_shared<GramReader>();
    fresh->path = path;
    fresh->conn = open_index(path);
    if (!file_identity(path, fresh->dev, fresh->ino)) return nullptr;
    conn.companion() = fresh;
    return fresh.get();
  } catch (...) {
    conn.companion().reset();
    return nullptr;
  }
}

int64_t largest_listed(GramReader& kept) {
  Stmt v(*kept.conn, "PRAGMA data_version");
  const int64_t version = v.step() ? v.col_int(0) : -1;
  v.reset();
  if (version >= 0 && version == kept.listed_version) return kept.listed_max;
  int64_t largest = 0;
  if (read_meta(*kept.conn, "gram_fids")) {
    std::optional<std::string> list = read_meta(*kept.conn, "gram_fids_list");
    if (!list || list->empty()) {
      largest = std::numeric_limits<int64_t>::max();
    } else {
      std::string_view text = *list;
      size_t comma = text.rfind(',');
      std::optional<int64_t> last = parse_int(comma == std::string_view::npos ? text : text.substr(comma + 1));
      largest = last ? *last : std::numeric_limits<int64_t>::max();
    }
  }
  kept.listed_version = version;
  kept.listed_max = largest;
  return largest;
}

}  // namespace quillora::grams_detail

namespace quillora {

using namespace grams_detail;

Connection* gram_reader(Connection& conn) {
  GramReader* kept = kept_reader(conn, true, nullptr);
  return kept ? kept->conn.get() : nullptr;
}

void drop_gram_reader(Connection& conn) { conn.companion().reset(); }

std::optional<std::vector<int64_t>> _gram_cands(Connection& conn, const std::u32string& text,
                                                const std::string& folder) {
  try {
    Connection* g = gram_reader(conn);
    if (!g) return std::nullopt;

    std::vector<std::string> keys;
    if (text.size() == 1) keys.push_back(utf8::from_u32(text));
    for (size_t i = 0; i + 1 < text.size(); ++i) keys.push_back(utf8::from_u32(text.substr(i, 2)));
    if (keys.empty()) return std::vector<int64_t>{};

    size_t best = 0;
    int64_t best_count = -1;
    {
      Stmt count(*g, "SELECT LENGTH(fids)/4 FROM grams WHERE gram=?");
      for (size_t i = 0; i < keys.size(); ++i) {
        count.bind_static(1, keys[i]);
        int64_t n = count.step() ? count.col_int(0) : 0;
        count.reset();
        if (best_count < 0 || n < best_count) {
          best = i;
          best_count = n;
        }
        if (n == 0) break;  // nothing can beat an absent key
      }
    }
    if (best_count <= 0) return std::vector<int64_t>{};

    std::vector<int64_t> ids;
    {
      Stmt read(*g, "SELECT fids FROM grams WHERE gram=?");
      read.bind_static(1, keys[best]);
      if (!read.step()) return ids;
      for (int32_t id : _offsets_from_bytes(read.col_blob(0))) ids.push_back(id);
    }

    if (!folder.empty()) {
      try {
        const std::unordered_set<int64_t> in_scope = books_in_scope(conn, folder);
        std::erase_if(ids, [&](int64_t id) { return !in_scope.count(id); });
      } catch (const DbError&) {
        // The whole list stays: candidates are only ever a superset.
      }
    }
    return ids;
  } catch (...) {
    drop_gram_reader(conn);
    return std::nullopt;
  }
}

}  // namespace quillora
