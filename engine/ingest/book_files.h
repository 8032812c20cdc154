// Books into and out of the library: putting one TXT file into it,
// recognising unchanged files, moving books between folders, and deleting
// books. Reading the stored books and folders is store/library_rows.h's.
//
// A book is stored three times over, always written and removed together in
// one transaction: its books row, its lines rows (the text as decoded) and
// its book_clean record (see clean.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillora/library.h"

namespace quillora {

class CharMap;
class Connection;

// A book read and cleaned in memory, not yet written.
struct PreparedBook {
  std::string path;  // absolute and normalized
  int64_t size = 0;
  int64_t mtime = 0;  // whole seconds since the epoch
  std::string enc;
  // The decoded text (UTF-8). It lives on the heap behind its own pointer so
  // that the line views into it survive every move of the book (a short
  // string kept inside a std::string object would move with it).
  std::unique_ptr<const std::string> text;
  std::vector<std::string_view> lines;
  std::string clean_text;              // UTF-8
  std::vector<int32_t> clean_offsets;
  int64_t char_count = 0;              // code points of the decoded text, breaks included
  size_t replaced = 0;                 // malformed sequences the decoding replaced by U+FFFD

  // The stored forms of the cleaned-text record, computed while preparing so
  // that the thread writing the database only writes.
  std::string packed_text;
  std::string offsets_blob;
  std::string char_set;

  // Bytes the book holds in memory while it waits for the writer.
  size_t held_bytes() const {
    return text->size() + lines.size() * sizeof(std::string_view) + clean_text.size() +
           clean_offsets.size() * sizeof(int32_t) + packed_text.size() + offsets_blob.size() + char_set.size();
  }

  PreparedBook() = default;
  PreparedBook(PreparedBook&&) = default;
  PreparedBook& operator=(PreparedBook&&) = default;
  PreparedBook(const PreparedBook&) = delete;
  PreparedBook& operator=(const PreparedBook&) = delete;
};

struct ImportedBook {
  int64_t id;
  int64_t line_count;
  int64_t char_count;
};

// The absolute, normalized form of a path, as books.path stores it.
std::string absolute_path(const std::string& path);

// The last component of a path.
std::string base_name(const std::string& path);

// (mtime in whole seconds, size in bytes) of a file on disk, or nothing.
std::optional<std::pair<int64_t, int64_t>> file_stamp(const std::string& path);

PreparedBook prepare_file(const CharMap& cmap, const std::string& path);
ImportedBook write_prepared(Connection& conn, const PreparedBook& book, const std::string& folder = "");
ImportedBook import_file(Connection& conn, const CharMap& cmap, const std::string& path,
                         const std::string& folder = "");

// Stored (mtime, size) of the book at the absolute form of path.
std::optional<std::pair<int64_t, int64_t>> book_fingerprint(Connection& conn, const std::string& path);

// Moves the book at path to folder; true when it changed. Does not commit.
bool update_folder(Connection& conn, const std::string& path, const std::string& folder);


void _delete_book_rows(Connection& conn, int64_t file_id);
void remove_book(Connection& conn, int64_t file_id, bool commit = true);

}  // namespace quillora
