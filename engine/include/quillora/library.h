// The library as the window and the command-line tool open it: each
// thread's connection to library.db, the library's size, and the folders
// made by hand. Books come and go through the jobs of import_job.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// A connection to library.db; the engine's calls take it, and only the
// engine looks inside.
class Connection;

// The calling thread's connection to db_path, opened, tuned, given the schema
// and upgraded on first use. Errors rise as Error with the system's texts.
Connection& get_conn(const std::string& db_path);

// Closes the calling thread's connection to db_path, if it has one.
void close_thread_conn(const std::string& db_path);

// As get_conn, for work that only reads (the tool's stats and search): a
// library whose folder or file may not be written, which get_conn cannot
// open, is opened for reading as it stands, through its log, or without it
// when the log holds nothing. When that fails too, the Error names the cause.
Connection& get_reading_conn(const std::string& db_path);

// SQLite's quick check of library.db: "" when it finds nothing (or stop
// answered true meanwhile, which it is asked every so often), otherwise the
// user's report of what is damaged (by table) and what can help. Reads
// every page; DbError rises when the check itself cannot run.
std::string check_library(Connection& conn, const std::function<bool()>& stop = {});

// How many times, in this process, a statement on any connection has met a
// damaged database file. The window watches it to check the library.
uint64_t damage_seen();

// Closes the connections that the search's helper threads keep between
// searches, once a search that uses them has ended (waiting for it up to
// patience_ms; false when it ran on). A clean exit calls it after its own
// jobs have ended and before it closes its own connection, so that the last
// connection to the library closes and the write-ahead log is folded back
// into library.db.
bool close_search_helper_conns(int patience_ms);

// How large the library is: its books, their lines and characters (as
// decoded, line breaks included) and the size of library.db in bytes.
struct LibraryStats {
  int64_t books = 0;
  int64_t lines = 0;
  int64_t chars = 0;
  int64_t db_bytes = 0;
};
LibraryStats library_stats(Connection& conn);

// A book as the library tree lists it.
struct BookListing {
  int64_t id = 0;
  std::string name;
  std::string folder;  // "" for the library root
  std::string encoding;
  int64_t size = 0;
};

// Every book, ordered by folder and then by name, both in code-point order.
std::vector<BookListing> list_books(Connection& conn);

// The folders that hold books, each once, in the order of their first book
// (ascending id); the root ("") is not among them.
std::vector<std::string> book_folders(Connection& conn);

// A book as a reader sees it: its name and its stored lines, in line order.
struct BookText {
  std::string name;
  std::vector<std::string> lines;
  bool operator==(const BookText&) const = default;
};

// The book's name; none when the library holds no book with that id.
std::optional<std::string> book_name(Connection& conn, int64_t file_id);
// The book's name and lines, read in one transaction's view; none when the
// library holds no book with that id.
std::optional<BookText> read_book(Connection& conn, int64_t file_id);

// The folders made by hand, in code-point order; none when they cannot be
// read.
std::vector<std::string> list_dirs(Connection& conn);
// Adds a folder made by hand and commits; false when that failed.
bool create_dir(Connection& conn, const std::string& path);
// Whether a folder made by hand, or the folder of a book, is exactly path.
bool folder_exists(Connection& conn, const std::string& path);

// Whether this is a 32-bit process, which keeps smaller caches and builds
// no bigram index for large libraries.
inline constexpr bool IS_32BIT_PROCESS = sizeof(void*) < 8;

}  // namespace quillora
