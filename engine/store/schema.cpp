// The schema of library.db, and the columns of a table as SQLite reports
// them.
#include "store/schema.h"

#include "store/statement.h"

namespace quillora {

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
  Stmt s(conn, "PRAGMA table_info(" + table + ")");
  while (s.step()) out.emplace_back(s.col_text(1));
  return out;
}

}  // namespace quillora
