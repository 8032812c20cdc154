// A library in a scratch folder, shared by the engine tests that import
// books and then look at what was stored: library.db in the folder's data/,
// the variant map built from a small table, the source files under src/,
// and the thread's connection closed when the test ends; and the small
// batches of the bigram index that let a few books stand for many.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine_internals.h"
#include "test_util.h"

namespace quillora::test {

class Library {
 public:
  // table: the variant table's text ("国 國\n" pairs); "" builds no map.
  explicit Library(std::string_view table = "国 國\n") {
    if (table.empty()) return;
    write_file(dir.file("table.txt"), table);
    build_norm_into(get_conn(db), dir.file("table.txt"));
    close_thread_conn(db);
  }
  ~Library() { close_thread_conn(db); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  TempDir dir;
  const std::string data = dir.file("data");
  const std::string db = dir.file("data/library.db");
  const std::string grams_db = dir.file("data/library_grams.db");

  // Where a source file of the tests lives.
  std::string src(std::string_view name) const { return dir.file("src/" + std::string(name)); }

  // Writes a source file; its path.
  std::string write_src(std::string_view name, std::string_view bytes) const {
    std::string path = src(name);
    write_file(path, bytes);
    return path;
  }

  // Writes a source file and imports (or imports again) it on this thread's
  // connection; the book's id.
  int64_t import(std::string_view name, std::string_view text, const std::string& folder = "") const {
    const std::string path = write_src(name, text);
    Connection& c = get_conn(db);
    return import_file(c, load_charmap(c), path, folder).id;
  }

  // The first column of the first row of a query (0 when there is none).
  int64_t scalar(const std::string& sql) const {
    Stmt s(get_conn(db), sql);
    return s.step() ? s.col_int(0) : 0;
  }

  // The same as text; "<none>" when there is no row.
  std::string text(const std::string& sql) const {
    Stmt s(get_conn(db), sql);
    if (!s.step()) return "<none>";
    return std::string(s.col_text(0));
  }

  // Every key's books in the bigram index, each once and ascending: what
  // the index answers, whatever order and repeats its lists hold.
  std::map<std::string, std::set<int32_t>> postings() const {
    std::map<std::string, std::set<int32_t>> out;
    Connection g(grams_db);
    Stmt s(g, "SELECT gram, fids FROM grams");
    while (s.step()) {
      std::vector<int32_t> ids = _offsets_from_bytes(s.col_blob(1));
      out[std::string(s.col_text(0))].insert(ids.begin(), ids.end());
    }
    return out;
  }

  // The postings a fresh build of the present books writes, worked out the
  // plain way: for each book, the set of its characters and adjacent pairs.
  std::map<std::string, std::set<int32_t>> fresh_postings() const {
    std::map<std::string, std::set<int32_t>> out;
    Stmt s(get_conn(db), "SELECT file_id, text FROM book_clean ORDER BY file_id");
    while (s.step()) {
      const auto id = static_cast<int32_t>(s.col_int(0));
      std::u32string t = utf8::to_u32(_unpack_clean(s.col_blob(1), s.col_is_blob(1)));
      for (size_t i = 0; i < t.size(); ++i) {
        out[utf8::from_u32(t.substr(i, 1))].insert(id);
        if (i + 1 < t.size()) out[utf8::from_u32(t.substr(i, 2))].insert(id);
      }
    }
    return out;
  }
};

// Sets one of the engine's tuning values (util/tuning.h: GRAM_BATCH_BOOKS,
// GRAM_GATHER_MEMORY, GRAM_BUSY_MS, IMPORT_AHEAD_BYTES, SEARCH_HANDOFF_US)
// while it lives.
template <class T>
class Lowered {
 public:
  Lowered(std::atomic<T>& var, T value) : var_(var), saved_(var.exchange(value)) {}
  ~Lowered() { var_ = saved_; }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;

 private:
  std::atomic<T>& var_;
  T saved_;
};

// Lowers the books a build or update of the bigram index holds in memory at
// once (GRAM_BATCH_BOOKS) while it lives, so that a few books fill several
// batches.
class GramBatches : public Lowered<size_t> {
 public:
  explicit GramBatches(size_t books) : Lowered(GRAM_BATCH_BOOKS, books) {}
};

}  // namespace quillora::test
