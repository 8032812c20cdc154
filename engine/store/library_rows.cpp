// The library's books and folders as stored: the rows a caller lists or
// reads, the books in a folder's scope, and the folders made by hand.
#include "store/library_rows.h"

#include "quillora/error.h"
#include "store/db.h"

namespace quillora {

std::unordered_set<int64_t> books_in_scope(Connection& conn, const std::string& folder) {
  std::unordered_set<int64_t> ids;
  Stmt s(conn, "SELECT id FROM books WHERE folder = ?1 OR substr(folder, 1, length(?2)) = ?2");
  s.bind(1, folder).bind(2, folder + "/");
  while (s.step()) ids.insert(s.col_int(0));
  return ids;
}

LibraryStats library_stats(Connection& conn) {
  LibraryStats out;
  Stmt s(conn, "SELECT COUNT(*), COALESCE(SUM(line_count), 0), COALESCE(SUM(char_count), 0) FROM books");
  if (s.step()) {
    out.books = s.col_int(0);
    out.lines = s.col_int(1);
    out.chars = s.col_int(2);
  }
  out.db_bytes = _db_size(conn);
  return out;
}

std::vector<BookListing> list_books(Connection& conn) {
  std::vector<BookListing> out;
  // SQLite compares TEXT with memcmp, which on UTF-8 is code-point order.
  Stmt s(conn, "SELECT id, name, folder, encoding, size FROM books ORDER BY folder, name");
  while (s.step()) {
    out.push_back(BookListing{s.col_int(0), std::string(s.col_text(1)), std::string(s.col_text(2)),
                              std::string(s.col_text(3)), s.col_int(4)});
  }
  return out;
}

std::vector<std::string> book_folders(Connection& conn) {
  std::vector<std::string> out;
  Stmt s(conn,
         "SELECT folder, MIN(id) AS first FROM books WHERE folder IS NOT NULL AND folder <> '' "
         "GROUP BY folder ORDER BY first");
  while (s.step()) out.emplace_back(s.col_text(0));
  return out;
}

std::optional<std::string> book_name(Connection& conn, int64_t file_id) {
  Stmt s(conn, "SELECT name FROM books WHERE id = ?");
  s.bind(1, file_id);
  if (!s.step()) return std::nullopt;
  return std::string(s.col_text(0));
}

std::optional<BookText> read_book(Connection& conn, int64_t file_id) {
  // One statement reads the name and every line, so that a writer between
  // two reads cannot pair one book's name with another's lines.
  Stmt s(conn,
         "SELECT b.name, l.line_no, l.text FROM books b LEFT JOIN lines l ON l.file_id = b.id "
         "WHERE b.id = ? ORDER BY l.line_no");
  s.bind(1, file_id);
  if (!s.step()) return std::nullopt;
  BookText book;
  book.name = std::string(s.col_text(0));
  if (s.col_is_null(1)) return book;  // a book without lines
  do {
    book.lines.emplace_back(s.col_text(2));
  } while (s.step());
  return book;
}

bool folder_exists(Connection& conn, const std::string& path) {
  Stmt s(conn,
         "SELECT EXISTS(SELECT 1 FROM dirs WHERE path = ?1) OR EXISTS(SELECT 1 FROM books WHERE folder = ?1)");
  s.bind(1, path);
  return s.step() && s.col_int(0) != 0;
}

std::vector<std::string> list_dirs(Connection& conn) {
  std::vector<std::string> out;
  try {
    // SQLite compares TEXT with memcmp, which on UTF-8 is code-point order.
    Stmt s(conn, "SELECT path FROM dirs ORDER BY path");
    while (s.step()) out.emplace_back(s.col_text(0));
  } catch (const DbError&) {
    out.clear();  // the folders are shown as none; the window says nothing more
  }
  return out;
}

bool create_dir(Connection& conn, const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  try {
    conn.prepare("INSERT OR IGNORE INTO dirs (path, name) VALUES (?, ?)").bind(1, path).bind(2, name).run();
    conn.commit();
    return true;
  } catch (const DbError&) {
    try {
      conn.rollback();
    } catch (const DbError&) {
      // Silent: the failure is reported by the answer false.
    }
    return false;
  }
}

}  // namespace quillora
