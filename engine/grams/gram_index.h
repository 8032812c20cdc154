// The bigram index of the light speed mode: library_grams.db beside
// library.db, an inverted index from every character and every pair of
// adjacent characters of the cleaned texts to the books that hold it. Its
// stored format is written out at the top of gram_index.cpp.
//
// Deleting the file loses only speed. A build, an update or an emptying
// opens its own connection to the index and closes it before returning;
// readiness and candidate selection read through the one kept open beside
// the library's connection (gram_reader.h). None of them throws: readiness
// answers false, candidate selection answers nothing, an emptying says
// nothing, an update stops and leaves meta as it was, and a build or update
// answers why it did not complete. A full build clears meta in the
// transaction that drops grams, so a build that stops part-way leaves an
// index that reads as not ready. A file under the index's name that is not
// an index (another kind of file, a damaged or foreign database) is replaced
// by the next build or update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grams/gram_stop.h"
#include "quillora/grams.h"

namespace quillora {

class Connection;

// A new connection to the index (busy timeout 60 s, WAL, tables created),
// or nothing. db_path if given, else the main file of conn.
std::unique_ptr<Connection> _grams_conn(const std::string& db_path, Connection* conn = nullptr);

void ensure_gram_table(Connection& conn);

}  // namespace quillora

namespace quillora::grams_detail {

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
