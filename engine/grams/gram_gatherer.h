// The keys of the books an import writes, gathered while it writes them
// (gram_gatherer.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quillora/grams.h"

namespace quillora {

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

}  // namespace quillora
