// Books into and out of the library: files, folder moves and removal.
#include "ingest/book_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cleaned/clean.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "text/decode.h"
#include "varmap/variant_map.h"

namespace quillora {

namespace fs = std::filesystem;

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(to_path(path), ec);
  if (ec) abs = to_path(path);
  return normal_path(abs);
}

std::string base_name(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  return path.substr(start, end - start);
}

std::optional<std::pair<int64_t, int64_t>> file_stamp(const std::string& path) {
  std::error_code ec;
  const fs::path p = to_path(path);
  auto status = fs::status(p, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  auto ftime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(ftime);
  // Whole seconds, the fraction cut off (towards minus infinity before 1970,
  // as the integer part of a negative time is taken).
  auto secs = std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
  auto frac = sys.time_since_epoch() - std::chrono::seconds(secs);
  if (secs < 0 && frac.count() != 0) secs += 1;
  return std::make_pair(static_cast<int64_t>(secs), static_cast<int64_t>(size));
}

namespace {

// Rows of lines go in 64 to a statement: the same rows in the same order as
// one INSERT each, at a fraction of the per-statement cost. The book's id is
// bound once, as ?1, for all of them.
constexpr size_t LINES_PER_INSERT = 64;

std::string multi_row_insert(size_t rows) {
  std::string sql = "INSERT INTO lines (file_id, line_no, text) VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    sql += r ? ",(?1,?" : "(?1,?";
    sql += std::to_string(2 * r + 2) + ",?" + std::to_string(2 * r + 3) + ")";
  }
  return sql;
}

void insert_lines(Connection& conn, int64_t file_id, const std::vector<std::string_view>& lines) {
  static const std::string full_sql = multi_row_insert(LINES_PER_INSERT);
  size_t k = 0;
  while (k < lines.size()) {
    size_t rows = std::min(LINES_PER_INSERT, lines.size() - k);
    Stmt ins(conn, rows == LINES_PER_INSERT ? full_sql : multi_row_insert(rows));
    ins.bind(1, file_id);
    for (size_t r = 0; r < rows; ++r, ++k) {
      int p = static_cast<int>(2 * r);
      ins.bind(p + 2, static_cast<int64_t>(k)).bind_static(p + 3, lines[k]);
    }
    ins.run();
  }
}

}  // namespace

PreparedBook prepare_file(const CharMap& cmap, const std::string& path) {
  PreparedBook book;
  book.path = absolute_path(path);
  std::error_code ec;
  if (fs::is_directory(to_path(book.path), ec)) throw Error("无法读取文件 " + book.path + "：这是一个文件夹，不是文件");
  auto stamp = file_stamp(book.path);
  if (!stamp) {
    if (!fs::exists(to_path(book.path), ec)) throw Error("无法读取文件 " + book.path + "：文件不存在");
    throw Error("无法读取文件 " + book.path + "：无法获取文件信息");
  }
  book.mtime = stamp->first;
  book.size = stamp->second;

  DecodedText decoded = read_text(book.path);
  book.enc = std::move(decoded.encoding);
  book.replaced = decoded.replaced;
  book.text = std::make_unique<const std::string>(std::move(decoded.text));
  book.char_count = static_cast<int64_t>(utf8::length(*book.text));
  book.lines = _split_lines(*book.text);

  CleanText ct;
  ct.text.reserve(book.text->size());
  ct.offsets.reserve(book.lines.size());
  for (std::string_view line : book.lines) append_clean_line(cmap, line, ct);
  book.clean_text = std::move(ct.text);
  book.clean_offsets = std::move(ct.offsets);
  book.packed_text = _pack_clean(book.clean_text);
  book.offsets_blob = _offsets_to_bytes(book.clean_offsets);
  book.char_set = _char_set(book.clean_text);
  return book;
}

ImportedBook write_prepared(Connection& conn, const PreparedBook& book, const std::string& folder) {
  // Whatever the caller left open belongs to it (folder moves of skipped
  // files); commit it first so that a failure here rolls back only this book.
  conn.commit();
  // The look-up of the path and the writes are one write transaction:
  // another program importing the same file at the same time either
  // wrote it before (and its book is replaced here) or waits for this
  // one, instead of both finding no book and one failing on the path.
  Transaction tx(conn, Transaction::Begin::write_lock);
  {
    Stmt find(conn, "SELECT id FROM books WHERE path = ?");
    find.bind(1, book.path);
    std::vector<int64_t> old;
    while (find.step()) old.push_back(find.col_int(0));
    find.reset();
    for (int64_t id : old) _delete_book_rows(conn, id);
  }
  Stmt ins(conn,
           "INSERT INTO books (path, name, folder, size, encoding, line_count, char_count, mtime) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, book.path).bind(2, base_name(book.path)).bind(3, folder).bind(4, book.size);
  ins.bind(5, book.enc).bind(6, static_cast<int64_t>(book.lines.size())).bind(7, book.char_count);
  ins.bind(8, book.mtime).run();
  const int64_t id = conn.last_insert_rowid();
  // Ids are reused: rows left under this id by a book row deleted on its
  // own (by hand, or by an old version) must not join the new book.
  conn.prepare("DELETE FROM lines WHERE file_id = ?").bind(1, id).run();
  conn.prepare("DELETE FROM book_clean WHERE file_id = ?").bind(1, id).run();

  // Lines take their ids from the database: a new row id is the largest
  // present plus one, so a book's lines get consecutive ids after the
  // largest id in the table.
  insert_lines(conn, id, book.lines);

  Stmt rec(conn, "INSERT OR REPLACE INTO book_clean (file_id, text, offsets, chars) VALUES (?, ?, ?, ?)");
  rec.bind(1, id).bind_blob_static(2, book.packed_text).bind_blob_static(3, book.offsets_blob);
  rec.bind_static(4, book.char_set).run();

  tx.commit();
  return ImportedBook{id, static_cast<int64_t>(book.lines.size()), book.char_count};
}

ImportedBook import_file(Connection& conn, const CharMap& cmap, const std::string& path, const std::string& folder) {
  PreparedBook book = prepare_file(cmap, path);
  return write_prepared(conn, book, folder);
}

std::optional<std::pair<int64_t, int64_t>> book_fingerprint(Connection& conn, const std::string& path) {
  Stmt s(conn, "SELECT mtime, size FROM books WHERE path = ?");
  s.bind(1, absolute_path(path));
  if (!s.step()) return std::nullopt;
  return std::make_pair(s.col_int(0), s.col_int(1));
}

bool update_folder(Connection& conn, const std::string& path, const std::string& folder) {
  const std::string abs = absolute_path(path);
  Stmt s(conn, "SELECT id, folder FROM books WHERE path = ?");
  s.bind(1, abs);
  if (!s.step()) return false;
  int64_t id = s.col_int(0);
  std::string current = s.col_is_null(1) ? std::string() : std::string(s.col_text(1));
  s.reset();
  if (current == folder) return false;
  conn.prepare("UPDATE books SET folder = ? WHERE id = ?").bind(1, folder).bind(2, id).run();
  return true;
}

void _delete_book_rows(Connection& conn, int64_t file_id) {
  conn.prepare("DELETE FROM lines WHERE file_id = ?").bind(1, file_id).run();
  conn.prepare("DELETE FROM book_clean WHERE file_id = ?").bind(1, file_id).run();
  conn.prepare("DELETE FROM books WHERE id = ?").bind(1, file_id).run();
}

void remove_book(Connection& conn, int64_t file_id, bool commit) {
  _delete_book_rows(conn, file_id);
  if (commit) conn.commit();
}

}  // namespace quillora
