// Cleaned-text records: the form of every book that search works on.
//
// book_clean(file_id INTEGER PRIMARY KEY, text TEXT NOT NULL,
//            offsets BLOB NOT NULL, chars TEXT NOT NULL DEFAULT '')
//
//   text     blob: the cleaned text as UTF-8, compressed as one zlib stream
//            (RFC 1950: header, deflate data, Adler-32) at level 6. Rows
//            written by early versions hold plain text instead; both are
//            read, only the blob is written.
//   offsets  blob of 4 bytes per line, in line order: the code-point position
//            in the cleaned text where the line's cleaned segment starts, as
//            a signed 32-bit little-endian integer. No closing entry; a book
//            without lines has an empty blob.
//   chars    the distinct code points of the cleaned text in ascending order,
//            concatenated; "" when not yet computed or when the text is empty.
//
// The cleaned text of a book with lines L0..Ln-1 is the concatenation of
// strip(normalize(Lk)); line k's segment runs from offsets[k] to offsets[k+1]
// (the last to the end of the text).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillora/caches.h"

namespace quillora {

class CharMap;
class Connection;

// Compresses a cleaned text (UTF-8) into the stored blob.
std::string _pack_clean(std::string_view clean_utf8);

// The cleaned text of a stored value: a blob is decompressed and checked as
// UTF-8 (damage raises Error); a text value is returned unchanged.
std::string _unpack_clean(std::string_view stored, bool is_blob);

// As _unpack_clean without the UTF-8 check, into a buffer of the calling
// thread that stays valid until its next call: for readers that decode the
// text at once and check it as they go.
std::string_view _unpack_clean_view(std::string_view stored, bool is_blob);

std::vector<int32_t> _offsets_from_bytes(std::string_view blob);
std::string _offsets_to_bytes(const std::vector<int32_t>& offsets);

// The compact 32-bit form of a list of offsets (unchanged when it already is).
std::vector<int32_t> _clean_offsets_array(const std::vector<int64_t>& offsets);
inline const std::vector<int32_t>& _clean_offsets_array(const std::vector<int32_t>& offsets) { return offsets; }

// The character set of a cleaned text.
std::string _char_set(std::string_view clean_utf8);

// Cleaned text and line offsets of a book given as its lines.
struct CleanText {
  std::string text;              // UTF-8
  std::vector<int32_t> offsets;  // one per line
  int64_t length = 0;            // in code points
};

// Appends one line to a cleaned text under construction. Fails with Error
// when the text would outgrow the 32-bit offsets.
void append_clean_line(const CharMap& cmap, std::string_view line, CleanText& out);

// Creates the missing records and completes empty character sets; one
// transaction. progress(done, total) is called every 100 records built from
// lines. Returns the number of records created or completed. The process's
// caches made from the records are not touched: build_clean_cache
// (clean_cache.h) empties them first.
int complete_clean_records(Connection& conn, const CharMap& cmap,
                           const std::function<void(int, int)>& progress = {});

}  // namespace quillora
