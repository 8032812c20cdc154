// The bigram index of the light speed mode: library_grams.db beside
// library.db, an inverted index from every character and every pair of
// adjacent characters of the cleaned texts to the books that hold it. Its
// stored format is written out at the top of gram_index.cpp, which owns the file.
//
// Deleting the file loses only speed. A build, an update or an emptying
// opens its own connection to the index and closes it before returning;
// readiness and candidate selection read through the one kept open beside
// the library's connection (gram_reader). None of them throws: readiness
// answers false, candidate selection answers nothing, an emptying says
// nothing, an update stops and leaves meta as it was, and a build or update
// answers why it did not complete. A full build clears meta in the
// transaction that drops grams, so a build that stops part-way leaves an
// index that reads as not ready. A file under the index's name that is not
// an index (another kind of file, a damaged or foreign database) is replaced
// by the next build or update.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillora/grams.h"

namespace quillora {

class Connection;

// The index file of the library at db_path: D/NAME_grams.db for D/NAME.db.
std::string _grams_db_path(const std::string& db_path);

// A new connection to the index (busy timeout 60 s, WAL, tables created),
// or nothing. db_path if given, else the main file of conn.
std::unique_ptr<Connection> _grams_conn(const std::string& db_path, Connection* conn = nullptr);

// The index opened for reading on behalf of conn and kept with it, so that
// a search does not open and close the file each time; opened again when
// the file under the index's name is not the one it opened. nullptr when
// the index cannot be opened. After an error on it, drop_gram_reader.
Connection* gram_reader(Connection& conn);
void drop_gram_reader(Connection& conn);

void ensure_gram_table(Connection& conn);


// Gathers the bigram keys of the books an import writes, on a thread of its
// own at a lower priority while the import goes on (the books come first),
// so that the update that ends the import need not read their texts back
// from the library; what the thread has not reached by then is gathered
// on every processor. Memory holds one batch
// of books' keys; earlier batches wait in files of the tmp folder. Nothing
// touches the index before update(), which then does what
// update_gram_index does (waiting for the writer lock in the same way),
// taking the keys from what was gathered whenever that covers every book it
// must add, and reading the texts from the library otherwise.
class GramGatherer {
 public:
  explicit GramGatherer(const std::string& db_path);
  ~GramGatherer();
  GramGatherer(const GramGatherer&) = delete;
  GramGatherer& operator=(const GramGatherer&) = delete;
  // A book just committed, with its cleaned text (UTF-8) and the size of its
  // stored (packed) text; books come in the order of their commits. Waits
  // while the texts not yet gathered fill the gatherer's backlog.
  void add(int64_t id, std::string clean_text, int64_t stored_size) noexcept;
  // Stops gathering and brings the index up to date; answers as
  // update_gram_index does, and is stopped part-way by stop_requested as
  // that is.
  std::string update(const GramProgress& on_progress = {}, const std::function<bool()>& stop_requested = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Merges key -> new ids into grams and commits; throws when the existing
// lists cannot be read (nothing is written then).
void _upsert_grams_batch(Connection& gconn, const std::vector<std::pair<std::string, std::vector<int32_t>>>& batch);

// Candidate books for a cleaned phrase or term (UTF-8): the posting list of
// its rarest key, in stored order, within the folder scope; nothing on
// failure.
std::optional<std::vector<int64_t>> _gram_cands(Connection& conn, const std::u32string& text,
                                                const std::string& folder);

}  // namespace quillora
