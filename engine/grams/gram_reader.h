// The bigram index read on behalf of a connection to the library: the
// reader kept with the connection, and the candidate books of a search
// (gram_reader.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillora::grams_detail {

// The index kept open for reading beside a connection to the library (as
// its companion), and which file it opened.
struct GramReader {
  std::string path;
  uint64_t dev = 0, ino = 0;
  std::unique_ptr<Connection> conn;
  // The largest id the index lists, as read when the index's data version
  // was listed_version (-1: read it again).
  int64_t listed_version = -1;
  int64_t listed_max = 0;
};

// The reader kept on conn, opened (and the index made) if need be; with
// create false, nothing is made: *absent then says whether the index file
// is missing, as opposed to not openable.
GramReader* kept_reader(Connection& conn, bool create, bool* absent);

// The largest id that the index kept on conn lists: 0 when it lists none,
// the largest integer when it may list any (an index written before the
// list was kept). Read again only when another connection changed the index.
int64_t largest_listed(GramReader& kept);

}  // namespace quillora::grams_detail

namespace quillora {

// The index opened for reading on behalf of conn and kept with it, so that
// a search does not open and close the file each time; opened again when
// the file under the index's name is not the one it opened. nullptr when
// the index cannot be opened. After an error on it, drop_gram_reader.
Connection* gram_reader(Connection& conn);
void drop_gram_reader(Connection& conn);

// Candidate books for a cleaned phrase or term (UTF-8): the posting list of
// its rarest key, in stored order, within the folder scope; nothing on
// failure.
std::optional<std::vector<int64_t>> _gram_cands(Connection& conn, const std::u32string& text,
                                                const std::string& folder);

}  // namespace quillora
