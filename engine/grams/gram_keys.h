// The keys of the bigram index as 64-bit codes, and the keys of a batch of
// books read back in key order (BatchKeys). What runs once per key or per
// character is here, inline, so that it inlines into the loops of the
// sorted runs and the merge (gram_runs.cpp); the key codes of a whole text
// are worked out in gram_keys.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grams/gram_stop.h"
#include "quillora/utf8.h"

namespace quillora::grams_detail {

// Key codes: a character c is c << 22, a pair ab is (a << 22) | (b + 1).
// Code points stay below 2^21, so codes are distinct, and their numeric
// order is the byte order of the keys' UTF-8 forms (a character sorts before
// every pair it begins), the order of the index's primary key.
constexpr uint64_t key_code(char32_t c) { return uint64_t(c) << 22; }
constexpr uint64_t key_code(char32_t a, char32_t b) { return (uint64_t(a) << 22) | (uint64_t(b) + 1); }

inline void key_text(uint64_t code, std::string& out) {
  out.clear();
  utf8::append(out, static_cast<char32_t>(code >> 22));
  uint64_t second = code & ((uint64_t{1} << 22) - 1);
  if (second) utf8::append(out, static_cast<char32_t>(second - 1));
}

// The key codes of a cleaned text (UTF-8), ascending and distinct, into
// codes; tmp is scratch.
void text_codes(std::string_view text, std::vector<uint64_t>& codes, std::vector<uint64_t>& tmp);

// The keys of a batch of books, read back in key order, each with the books
// that hold it in the order the books were added. Each book's keys are made
// distinct as they come; when reading starts, all of them are dealt into
// buckets by their first character, and each bucket is sorted by the
// second when reading reaches it, which keeps the work in cache.
class BatchKeys {
 public:
  static constexpr int BOOK_BITS = 11;  // a book's number within the batch
  static constexpr size_t MAX_BOOKS = size_t{1} << BOOK_BITS;

  BatchKeys() : bucket_(0x110000, 0) {}

  void add_book(int32_t id, std::string_view text) {
    text_codes(text, scratch_, tmp_);
    add_codes(id, std::vector<uint64_t>(scratch_.begin(), scratch_.end()));
  }

  // A book's key codes, ascending and distinct (text_codes).
  void add_codes(int32_t id, std::vector<uint64_t> codes) {
    for (uint64_t code : codes) ++bucket_[code >> 22];
    total_ += codes.size();
    books_.push_back({id, std::move(codes)});
  }

  bool empty() const { return total_ == 0; }

  // Empties the batch for the next books, keeping its memory: a fresh one
  // would fault in its pages all over again.
  void reset() {
    std::fill(bucket_.begin(), bucket_.end(), 0);
    books_.clear();
    total_ = 0;
    pos_ = end_ = 0;
  }

  // Starts reading; add_book must not be called after. stop is asked before
  // each book's keys are dealt; once it throws, the batch is of no more use.
  void start_reading(const StopPoll& stop = {}) {
    std::vector<uint64_t>().swap(scratch_);
    // Entries are (code << BOOK_BITS) | book, dealt book after book, so
    // within a bucket the books stay in order.
    uint64_t sum = 0;
    for (uint64_t& n : bucket_) sum += std::exchange(n, sum);
    if (sorted_cap_ < total_) {
      sorted_.reset(new uint64_t[total_]);
      sorted_cap_ = total_;
    }
    for (size_t b = 0; b < books_.size(); ++b) {
      stop.poll();
      for (uint64_t code : books_[b].codes) sorted_[bucket_[code >> 22]++] = (code << BOOK_BITS) | b;
      std::vector<uint64_t>().swap(books_[b].codes);
    }
    // bucket_[c] is now where the bucket of c ends.
    pos_ = end_ = 0;
  }

  // The next key in order and its books; false after the last key.
  bool next(uint64_t& code, std::vector<int32_t>& ids) {
    if (pos_ == total_) return false;
    if (pos_ == end_) {
      end_ = bucket_[sorted_[pos_] >> (22 + BOOK_BITS)];
      sort_bucket(pos_, end_);
    }
    code = sorted_[pos_] >> BOOK_BITS;
    ids.clear();
    for (; pos_ < end_ && (sorted_[pos_] >> BOOK_BITS) == code; ++pos_)
      ids.push_back(books_[sorted_[pos_] & ((1u << BOOK_BITS) - 1)].id);
    return true;
  }

 private:
  // Orders sorted_[lo, hi) (one first character) by second character and
  // book: a stable sort on the second character's bits keeps the books'
  // order.
  void sort_bucket(size_t lo, size_t hi) {
    uint64_t* a = sorted_.get() + lo;
    const size_t n = hi - lo;
    if (n < 256) {
      std::sort(a, a + n);
      return;
    }
    constexpr int BITS = 11;
    constexpr size_t RADIX = size_t{1} << BITS;
    tmp_.resize(n);
    uint64_t* from = a;
    uint64_t* to = tmp_.data();
    for (int shift = BOOK_BITS; shift < BOOK_BITS + 22; shift += BITS) {
      count_.assign(RADIX, 0);
      for (size_t i = 0; i < n; ++i) ++count_[(from[i] >> shift) & (RADIX - 1)];
      if (std::find(count_.begin(), count_.end(), n) != count_.end()) continue;
      size_t sum = 0;
      for (size_t& c : count_) sum += std::exchange(c, sum);
      for (size_t i = 0; i < n; ++i) to[count_[(from[i] >> shift) & (RADIX - 1)]++] = from[i];
      std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
  }

  struct Book {
    int32_t id;
    std::vector<uint64_t> codes;  // its keys, until dealt
  };

  std::vector<uint64_t> scratch_, tmp_;
  std::vector<Book> books_;
  std::vector<uint64_t> bucket_;  // per first character: count, then end
  uint64_t total_ = 0;
  std::unique_ptr<uint64_t[]> sorted_;  // uninitialized: every entry is dealt
  uint64_t sorted_cap_ = 0;
  std::vector<size_t> count_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace quillora::grams_detail
