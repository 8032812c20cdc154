// The cache's form of a cleaned text (CleanEntry): its characters as dense
// codes (or as code points when a character finds no code), its line
// offsets held compactly, and its pair filters; and how an entry is made
// from a stored record's text.
//
// An entry never changes once made: entries are shared between threads,
// not copied. Making one decodes, checks and codes the text in one pass, so
// a damaged record raises Error when its entry is made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cleaned/char_codes.h"
#include "cleaned/pair_filter.h"

namespace quillora {

class Connection;
class Stmt;

// Line offsets held compactly: each offset as its distance from the one
// before (16 bits), with every 32nd offset in full so that any offset and
// the line of any position are found in a few steps. A book with a line
// whose cleaned part exceeds 16 bits keeps plain 32-bit offsets.
class LineOffsets {
 public:
  LineOffsets() = default;
  explicit LineOffsets(const std::vector<int32_t>& offsets);

  size_t size() const { return n_; }
  int64_t at(size_t k) const;
  // The last line whose offset is at most pos; -1 when there is none.
  int64_t line_of(int64_t pos) const;
  int64_t bytes() const;

 private:
  static constexpr size_t BLOCK = 32;
  template <typename D>
  int64_t at_in(const std::vector<D>& deltas, size_t k) const;
  template <typename D>
  int64_t line_in(const std::vector<D>& deltas, int64_t pos) const;

  size_t n_ = 0;
  std::vector<int32_t> plain_;  // used when the deltas do not fit in 16 bits
  std::vector<int32_t> marks_;  // offsets 0, 32, 64, ...
  // Offset k minus offset k-1 (the first of each is 0): one byte each when
  // every line is shorter than 256 characters, else two.
  std::vector<uint8_t> deltas8_;
  std::vector<uint16_t> deltas16_;
};

// A vector whose elements are left uninitialised when it grows: a text's
// codes are written right after it is sized.
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using CodeText = std::vector<Code, NoInitAllocator<Code>>;

// A cleaned text held for searching.
struct CleanEntry {
  // What a search reads of every candidate comes first, in the entry's
  // first cache lines.
  int64_t length = 0;             // code points
  bool is_wide = false;
  // Bloom filters of the text's adjacent character pairs: one for the whole
  // text, and one kept apart for each segment of PAIR_SEGMENT characters (a
  // pair whose bits are not all set in a segment's words does not begin in
  // that segment). Searches use them to pass over texts, and the stretches
  // of a text, that cannot hold a term.
  static constexpr int64_t PAIR_SEGMENT = quillora::PAIR_SEGMENT;
  std::vector<uint64_t> book_pairs;
  std::vector<uint64_t> pair_bits;
  CodeText text;                  // one code per code point (narrow form)
  std::u32string wide;            // used instead of text when wide
  LineOffsets offsets;            // line offsets

  // Segments of the text (at least one).
  int64_t segments() const { return std::max<int64_t>(1, (length + PAIR_SEGMENT - 1) / PAIR_SEGMENT); }
  // Sets bit j of mask (bit j % 64 of word j / 64) for every segment j in
  // which an occurrence of term may begin, clears the others (and the bits
  // past the last segment), and answers whether any is set. Without a
  // filter, or for a term of one character, every segment is set.
  bool start_segments(const TermFilter& term, std::vector<uint64_t>& mask) const {
    return pair_start_segments(book_pairs, pair_bits, length, is_wide, term, mask);
  }
  bool start_segments(std::u32string_view term, std::vector<uint64_t>& mask) const {
    return start_segments(term_filter(term), mask);
  }
  // Asks the processor to fetch the filter words that start_segments reads
  // first for term: in a large library they are rarely in cache, and a
  // search asks for them a few books ahead.
  void prefetch_filters(const TermFilter& term) const {
    prefetch_pair_filters(book_pairs, pair_bits, length, is_wide, term);
  }
  // The text as code points (tests and light paths).
  std::u32string to_u32() const;
  // What the entry counts against the cache limit: 4 bytes per code point and
  // per line offset, whatever the form it is held in.
  int64_t cost() const { return 4 * length + 4 * static_cast<int64_t>(offsets.size()); }
};
using CleanEntryPtr = std::shared_ptr<const CleanEntry>;

// Builds an entry from a cleaned text (UTF-8) and its offsets; with_pairs
// false skips the pair filter (an entry searched once and dropped).
CleanEntryPtr make_clean_entry(std::string_view clean_utf8, std::vector<int32_t> offsets, bool with_pairs = true);

// The entry of a stored cleaned-text record whose text and offsets are the
// statement's columns col and col + 1. Damaged records raise Error.
CleanEntryPtr clean_entry_of_row(Stmt& s, int col, bool with_pairs = true);

// The entry of book fid's record, read on conn; nullptr when the book has
// none. Damaged records raise Error.
CleanEntryPtr read_clean_entry(Connection& conn, int64_t fid, bool with_pairs = true);

}  // namespace quillora
