// The schema of library.db, the one store of the library. SCHEMA is run on
// every new library connection and is idempotent; two upgrades add columns
// that databases of earlier versions lack (upgrade_schema).
//
//   books(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
//         folder TEXT DEFAULT '', size, encoding, line_count, char_count, mtime)
//   lines(id INTEGER PRIMARY KEY, file_id, line_no, text)   + idx_lines_file
//   norm_map(gid INTEGER PRIMARY KEY, chars)   variant groups, see varmap/variant_map.h
//   meta(key TEXT PRIMARY KEY, value)
//   dirs(path TEXT PRIMARY KEY, name)           folders made by hand
//   book_clean(file_id INTEGER PRIMARY KEY, text, offsets, chars)  see cleaned/clean.h
#pragma once

#include <string>
#include <vector>

namespace quillora {

class Connection;

extern const char* const SCHEMA;

// Adds the columns that databases of earlier versions lack, each committed
// on its own; run after SCHEMA.
void upgrade_schema(Connection& conn);

// The column names of table, in order; empty when there is no such table.
std::vector<std::string> table_columns(Connection& conn, const std::string& table);

}  // namespace quillora
