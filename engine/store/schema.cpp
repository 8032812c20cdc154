// The schema of library.db, its upgrades, and the columns of a table as
// SQLite reports them.
#include "store/schema.h"

#include <algorithm>

#include "store/connection.h"
#include "store/statement.h"

namespace quillora {

// Creates the library's tables and index where they are absent and brings older tables up to date.
// IF NOT EXISTS leaves an existing table exactly as it stands, so a column added to this text
// alone does not reach an older database. upgrade_schema closes that gap, altering a table when
// table_columns shows the column is not there.
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS books (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    folder TEXT DEFAULT '',
    size INTEGER DEFAULT 0,
    encoding TEXT DEFAULT '',
    line_count INTEGER DEFAULT 0,
    char_count INTEGER DEFAULT 0,
    mtime INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS lines (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL,
    line_no INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_lines_file ON lines(file_id, line_no);
CREATE TABLE IF NOT EXISTS norm_map (
    gid INTEGER PRIMARY KEY,
    chars TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS dirs (
    path TEXT PRIMARY KEY,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS book_clean (
    file_id INTEGER PRIMARY KEY,
    text TEXT NOT NULL,
    offsets BLOB NOT NULL,
    chars TEXT NOT NULL DEFAULT ''
);
)SQL";

std::vector<std::string> table_columns(Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  // table_info gives one row per column, its name in result column 1, and no rows instead of an
  // error for an unknown table.
  Stmt s(conn, "PRAGMA table_info(" + table + ")");
  while (s.step()) out.emplace_back(s.col_text(1));
  return out;
}


void upgrade_schema(Connection& conn) {
  auto has_column = [&](const char* table, const char* column, bool& table_exists) {
    const std::vector<std::string> columns = table_columns(conn, table);
    // An SQLite table has at least one column, so an empty list means no table.
    table_exists = !columns.empty();
    return std::find(columns.begin(), columns.end(), column) != columns.end();
  };
  bool exists = false;
  if (!has_column("books", "folder", exists)) {
    conn.exec("ALTER TABLE books ADD COLUMN folder TEXT DEFAULT ''");
    conn.commit();
  }
  // has_column must stay on the left of &&, because that call sets exists for this table.
  if (!has_column("book_clean", "chars", exists) && exists) {
    conn.exec("ALTER TABLE book_clean ADD COLUMN chars TEXT DEFAULT ''");
    conn.commit();
  }
}

}  // namespace quillora
