// What the parts of the bigram index share about its file,
// library_grams.db: its opening, its meta, the update that ends an import,
// and the reading of decimal integers. gram_index.cpp, which owns the file and
// writes out its stored format at its top, defines all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grams/gram_stop.h"
#include "grams/gram_index.h"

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

struct Gathered;

// Brings the index up to date with the library at db_path (what
// update_gram_index does), taking the keys of the books it adds from pre
// when pre covers them all; builds the index whole when it lists no book.
// stop ends it part-way by throwing GramStopped (see gram_index.cpp). The caller
// holds a GramsWriter and tells what it throws only as failure_reason does.
void update_index(const std::string& db_path, const GramProgress& on_progress, Gathered* pre = nullptr,
                  const StopPoll& stop = {});

// What a build or update that threw tells its caller: "" for a stop, else
// the reason it did not complete, in the words the user reads.
std::string failure_reason(const std::exception_ptr& ep);

}  // namespace quillora::grams_detail
