// What the parts of the bigram index share about its file,
// library_grams.db: its name, its opening, its meta, and the reading of
// decimal integers (gram_store.cpp). Its stored format is written out at
// the top of gram_index.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class Connection;

// The index file of the library at db_path: D/NAME_grams.db for D/NAME.db.
std::string _grams_db_path(const std::string& db_path);

}  // namespace quillora

namespace quillora::grams_detail {

namespace fs = std::filesystem;

// Strict decimal integer, the whole text.
std::optional<int64_t> parse_int(std::string_view s);

// A connection to the index at index_path, its tables made if missing.
// Throws DbError as SQLite reports it.
std::unique_ptr<Connection> open_index(const std::string& index_path);

// A value of meta, or nothing.
std::optional<std::string> read_meta(Connection& g, const char* key);
// Writes the books indexed, ids ascending, into meta and commits.
void write_meta(Connection& g, const std::vector<int64_t>& ids);

// The books the index holds: its list, or for an index written before the
// list was kept, every id of every posting list (empty if they cannot be
// read). Ascending, without repeats.
std::vector<int64_t> stored_ids(Connection& g);

}  // namespace quillora::grams_detail
