// The bigram index of the light speed mode (library_grams.db).
//
// Building: the books are read in batches (GRAM_BATCH_BOOKS). Each key is a
// 64-bit code (key_code) whose numeric order is the order of the index's
// primary key. A book's codes are sorted and made distinct, so a book is
// listed at most once under a key; a batch's codes are then read back in key
// order with their books ascending (BatchKeys). Every batch but the last is
// set aside in a temporary file, and at the end all batches are merged into
// grams in one pass from the front of the table to its back, which keeps the
// work linear in the size of the library; the keys are packed a chunk ahead
// on a thread of their own while grams is written (merge_batch).
//
// Importing: GramGatherer files the keys of each book the import writes,
// from its text in memory, so that the update at the end reads nothing back.
//
// Writers: one build, update or emptying at a time in the process
// (GRAMS_WRITE), and every commit of the library that changes cleaned-text
// records takes those books out of the index's list (UnlistOnCommit).
#include "grams.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <queue>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "clean.h"
#include "db.h"
#include "quillora/error.h"
#include "quillora/utf8.h"

namespace quillora {

namespace fs = std::filesystem;

std::atomic<size_t> GRAM_BATCH_BOOKS{1500};
std::atomic<size_t> GRAM_GATHER_MEMORY{size_t{8} << 20};

namespace {

constexpr size_t READ_CHUNK = 500;    // cleaned texts per query
constexpr size_t MERGE_CHUNK = 500;   // existing lists per query
constexpr int64_t MAX_BOOKS_32BIT = 3000;

fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string from_path(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

void report(const GramProgress& on_progress, int64_t done, int64_t total) {
  if (!on_progress) return;
  try {
    on_progress(done, total);
  } catch (...) {
  }
}

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

void append_le32(std::string& out, int32_t id) {
  uint32_t v = static_cast<uint32_t>(id);
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>((v >> 24) & 0xFF)};
  out.append(b, 4);
}

int32_t to_fid(int64_t id) {
  // Posting lists hold 32-bit ids. A book beyond that range cannot be
  // listed, and an index that silently lacked it would hide its hits, so
  // such a library gets no index at all (searches then read every book).
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    throw Error("书的编号超出二元索引的范围");
  return static_cast<int32_t>(id);
}

std::string join_ids(const std::vector<int64_t>& ids) {
  std::string out;
  out.reserve(ids.size() * 6);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

// Strict decimal integer, the whole text.
std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Throws DbError as SQLite reports it.
std::unique_ptr<Connection> open_index(const std::string& index_path) {
  auto conn = std::make_unique<Connection>(index_path);
  sqlite3_busy_timeout(conn->raw(), 60000);
  // A new index file gets large pages (an existing one keeps its own): an
  // update rewrites the lists of every key of the books it adds, which are
  // spread over most of the file, and a build writes all of it, so the fewer
  // pages the fewer reads and writes; the file comes out smaller too.
  conn->exec("PRAGMA page_size=65536");
  conn->exec("PRAGMA journal_mode=WAL");
  conn->exec("PRAGMA synchronous=NORMAL");
  conn->exec("CREATE TABLE IF NOT EXISTS grams(gram TEXT PRIMARY KEY, fids BLOB) WITHOUT ROWID");
  conn->exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)");
  conn->commit();
  return conn;
}

// Errors that mean the index file is not a usable database of its own:
// another kind of file, or a database cut short or overwritten.
bool file_damaged(const DbError& e) { return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT; }

// A database that holds more than the index (say a copy of the library put
// under the index's name) or tables of the index's names with other columns.
bool foreign_index(Connection& g) {
  {
    Stmt s(g, "SELECT name FROM sqlite_master WHERE substr(name, 1, 7) != 'sqlite_'");
    while (s.step()) {
      std::string_view name = s.col_text(0);
      if (name != "grams" && name != "meta") return true;
    }
  }
  auto columns = [&](const char* table) {
    std::vector<std::string> out;
    Stmt s(g, std::string("PRAGMA table_info(") + table + ")");
    while (s.step()) out.emplace_back(s.col_text(1));
    return out;
  };
  return columns("grams") != std::vector<std::string>{"gram", "fids"} ||
         columns("meta") != std::vector<std::string>{"key", "value"};
}

void remove_index_files(const std::string& index_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = to_path(index_path + suffix);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) fs::remove(p, ec);
  }
}

// The index connection of a full build, with grams gone and meta emptied in
// one transaction: from here on the index reads as not ready until the build
// writes meta at its end, whatever stops it in between. A file that is no
// index (or a damaged one) is deleted and made anew.
std::unique_ptr<Connection> open_emptied_index(const std::string& index_path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto g = open_index(index_path);
      if (!foreign_index(*g)) {
        g->begin_if_needed();
        g->exec("DROP TABLE IF EXISTS grams");
        g->exec("DELETE FROM meta WHERE key IN ('gram_fids', 'gram_fids_list')");
        g->commit();
        return g;
      }
    } catch (const DbError& e) {
      if (!file_damaged(e)) return nullptr;
    }
    remove_index_files(index_path);
  }
  return nullptr;
}

std::optional<std::string> read_meta(Connection& g, const char* key) {
  Stmt s(g, "SELECT value FROM meta WHERE key=?");
  s.bind(1, key);
  if (!s.step() || s.col_is_null(0)) return std::nullopt;
  return std::string(s.col_text(0));
}

void write_meta(Connection& g, const std::vector<int64_t>& ids) {
  Stmt s(g, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  s.bind(1, "gram_fids").bind(2, std::to_string(ids.size())).run();
  s.reset();
  s.bind(1, "gram_fids_list").bind(2, join_ids(ids)).run();
  s.reset();
  g.commit();
}

std::vector<int64_t> clean_ids(Connection& lib) {
  std::vector<int64_t> ids;
  Stmt s(lib, "SELECT file_id FROM book_clean ORDER BY file_id");
  while (s.step()) ids.push_back(s.col_int(0));
  return ids;
}

// Calls fn(id, text) for each id of ids, in the given order, with the book's
// cleaned text, or with nullptr for a book that has no record (any more).
// Texts are read READ_CHUNK books per query.
template <class Fn>
void for_each_text(Connection& lib, const std::vector<int64_t>& ids, size_t begin, size_t end, Fn fn) {
  std::unordered_map<int64_t, std::pair<std::string, bool>> stored;
  for (size_t start = begin; start < end; start += READ_CHUNK) {
    size_t n = std::min(READ_CHUNK, end - start);
    stored.clear();
    {
      Stmt s(lib, "SELECT file_id, text FROM book_clean WHERE file_id IN (" + placeholders(n) + ")");
      for (size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), ids[start + i]);
      while (s.step()) stored[s.col_int(0)] = {std::string(s.col_blob(1)), s.col_is_blob(1)};
    }
    for (size_t i = start; i < start + n; ++i) {
      auto it = stored.find(ids[i]);
      if (it == stored.end()) {
        fn(ids[i], static_cast<const std::string*>(nullptr));
        continue;
      }
      std::string text = _unpack_clean(it->second.first, it->second.second);
      std::string().swap(it->second.first);
      fn(ids[i], &text);
    }
  }
}

// Key codes: a character c is c << 22, a pair ab is (a << 22) | (b + 1).
// Code points stay below 2^21, so codes are distinct, and their numeric
// order is the byte order of the keys' UTF-8 forms (a character sorts before
// every pair it begins), the order of the index's primary key.
constexpr uint64_t key_code(char32_t c) { return uint64_t(c) << 22; }
constexpr uint64_t key_code(char32_t a, char32_t b) { return (uint64_t(a) << 22) | (uint64_t(b) + 1); }

void key_text(uint64_t code, std::string& out) {
  out.clear();
  utf8::append(out, static_cast<char32_t>(code >> 22));
  uint64_t second = code & ((uint64_t{1} << 22) - 1);
  if (second) utf8::append(out, static_cast<char32_t>(second - 1));
}

// Sorts codes (below 2^44) ascending and drops repeats; tmp is scratch.
void sort_unique(std::vector<uint64_t>& codes, std::vector<uint64_t>& tmp) {
  constexpr int BITS = 11, PASSES = 4;
  constexpr size_t RADIX = size_t{1} << BITS;
  std::vector<uint32_t> count(RADIX * PASSES, 0);
  for (uint64_t c : codes)
    for (int p = 0; p < PASSES; ++p) ++count[p * RADIX + ((c >> (p * BITS)) & (RADIX - 1))];
  tmp.resize(codes.size());
  for (int p = 0; p < PASSES; ++p) {
    uint32_t* cnt = count.data() + p * RADIX;
    // A digit that every code shares orders nothing.
    if (std::find(cnt, cnt + RADIX, static_cast<uint32_t>(codes.size())) != cnt + RADIX) continue;
    uint32_t sum = 0;
    for (size_t d = 0; d < RADIX; ++d) sum += std::exchange(cnt[d], sum);
    for (uint64_t c : codes) tmp[cnt[(c >> (p * BITS)) & (RADIX - 1)]++] = c;
    codes.swap(tmp);
  }
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
}

// The key codes of a cleaned text (UTF-8), ascending and distinct, into
// codes; tmp is scratch.
void text_codes(std::string_view text, std::vector<uint64_t>& codes, std::vector<uint64_t>& tmp) {
  codes.clear();
  size_t i = 0;
  char32_t prev = 0;
  bool first = true;
  while (i < text.size()) {
    char32_t c = utf8::next(text, i);
    codes.push_back(key_code(c));
    if (!first) codes.push_back(key_code(prev, c));
    prev = c;
    first = false;
  }
  sort_unique(codes, tmp);
}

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

  // Starts reading; add_book must not be called after.
  void start_reading() {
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

// The merge behind _upsert_grams_batch, over a source that hands out one key
// and its new ids per call (next(key, ids), false at the end). All of it is
// one transaction: if anything fails, nothing of it stays, least of all a
// list written without its existing entries.
// A chunk of MERGE_CHUNK keys with their new books, packed as a list ends.
struct MergeChunk {
  std::vector<std::string> keys = std::vector<std::string>(MERGE_CHUNK);
  std::vector<std::string> packed = std::vector<std::string>(MERGE_CHUNK);
  size_t count = 0;
  bool last = false;
};

// into_empty: grams is known to hold no row (a build that just made it),
// so there are no lists to read. The keys are taken from next and packed on
// a thread of their own, a chunk ahead of the thread that writes them.
template <class Source>
void merge_batch(Connection& g, Source&& next, bool into_empty = false) {
  MergeChunk chunks[2];
  std::mutex mu;
  std::condition_variable cv;
  bool full[2] = {false, false};
  bool quit = false;
  std::exception_ptr failed;
  std::thread producer([&] {
    std::vector<int32_t> ids;
    try {
      for (size_t c = 0;; c ^= 1) {
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return quit || !full[c]; });
          if (quit) return;
        }
        MergeChunk& chunk = chunks[c];
        chunk.count = 0;
        while (chunk.count < MERGE_CHUNK && next(chunk.keys[chunk.count], ids)) {
          std::string& value = chunk.packed[chunk.count++];
          value.clear();
          value.reserve(ids.size() * 4);
          for (int32_t id : ids) append_le32(value, id);
        }
        chunk.last = chunk.count < MERGE_CHUNK;
        {
          std::lock_guard<std::mutex> lock(mu);
          full[c] = true;
        }
        cv.notify_all();
        if (chunk.last) return;
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      failed = std::current_exception();
      full[0] = full[1] = true;
      cv.notify_all();
    }
  });
  auto stop_producer = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      quit = true;
    }
    cv.notify_all();
    producer.join();
  };

  try {
    std::unordered_map<std::string, std::string> existing;
    std::string value;
    Stmt ins(g, "INSERT OR REPLACE INTO grams VALUES(?,?)");
    for (size_t c = 0;; c ^= 1) {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return full[c]; });
        if (failed) std::rethrow_exception(failed);
      }
      MergeChunk& chunk = chunks[c];
      const size_t m = chunk.count;
      existing.clear();
      if (!into_empty && m) {
        Stmt sel(g, "SELECT gram, fids FROM grams WHERE gram IN (" + placeholders(m) + ")");
        for (size_t i = 0; i < m; ++i) sel.bind_static(static_cast<int>(i + 1), chunk.keys[i]);
        while (sel.step()) {
          std::string_view list = sel.col_blob(1);
          if (!list.empty()) existing.emplace(sel.col_text(0), list);
        }
      }
      for (size_t i = 0; i < m; ++i) {
        const std::string* packed = &chunk.packed[i];
        if (!existing.empty()) {
          auto it = existing.find(chunk.keys[i]);
          if (it != existing.end()) {
            // Whole entries only: a stray tail would shift every id after it.
            value.assign(it->second, 0, it->second.size() / 4 * 4);
            value += *packed;
            packed = &value;
          }
        }
        ins.bind_static(1, chunk.keys[i]).bind_blob_static(2, *packed);
        ins.run();
        ins.reset();
      }
      const bool last = chunk.last;
      {
        std::lock_guard<std::mutex> lock(mu);
        full[c] = false;
      }
      cv.notify_all();
      if (last) break;
    }
    stop_producer();
    g.commit();
  } catch (...) {
    if (producer.joinable()) stop_producer();
    try {
      g.rollback();
    } catch (...) {
    }
    throw;
  }
}

// A new file in dir, open for reading and writing, that has no name once
// open (POSIX) or goes when closed (Windows), so that nothing is left behind
// by work that stops.
std::FILE* open_scratch_file(const fs::path& dir) {
  static std::atomic<uint64_t> serial{0};
  fs::path path = dir / ("grams-" + std::to_string(serial.fetch_add(1)) + ".tmp");
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"w+bTD");
#else
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file) std::remove(path.c_str());
#endif
  if (!file) throw Error("无法在 " + from_path(dir) + " 中建立临时文件");
  return file;
}

#ifdef _WIN32
// Moves a file's position to at (from its start); false on failure.
// Offsets past 2 GiB work too.
bool seek_to(std::FILE* f, int64_t at) { return _fseeki64(f, at, SEEK_SET) == 0; }
#endif

// A batch's keys set aside in a file of the tmp folder while later batches
// are gathered: records of (code, count, ids) in key order, in this
// process's byte order. The file has no name once open (POSIX) or goes when
// closed (Windows), so nothing is left behind by a build that stops.
class RunFile {
 public:
  explicit RunFile(const fs::path& dir) : file_(open_scratch_file(dir)) {
    // Many runs are open at once while they are merged: a small buffer each.
    buffer_.resize(1 << 16);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~RunFile() {
    if (file_) std::fclose(file_);
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  void write(uint64_t code, const std::vector<int32_t>& ids) {
    const auto n = static_cast<uint32_t>(ids.size());
    put(&code, sizeof code);
    put(&n, sizeof n);
    put(ids.data(), n * sizeof(int32_t));
  }

  void start_reading() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) throw Error("临时文件读写失败");
  }

  bool next(uint64_t& code, std::vector<int32_t>& ids) {
    uint32_t n = 0;
    if (read_bytes(&code, sizeof code, file_) != sizeof code) {
      if (std::ferror(file_)) throw Error("临时文件读写失败");
      return false;
    }
    get(&n, sizeof n);
    ids.resize(n);
    get(ids.data(), n * sizeof(int32_t));
    return true;
  }

 private:
  // The file is this object's alone: glibc's stream lock is not needed.
#ifdef __GLIBC__
  static size_t write_bytes(const void* p, size_t n, std::FILE* f) { return fwrite_unlocked(p, 1, n, f); }
  static size_t read_bytes(void* p, size_t n, std::FILE* f) { return fread_unlocked(p, 1, n, f); }
#else
  static size_t write_bytes(const void* p, size_t n, std::FILE* f) { return std::fwrite(p, 1, n, f); }
  static size_t read_bytes(void* p, size_t n, std::FILE* f) { return std::fread(p, 1, n, f); }
#endif
  void put(const void* p, size_t n) {
    if (n && write_bytes(p, n, file_) != n) throw Error("临时文件读写失败");
  }
  void get(void* p, size_t n) {
    if (n && read_bytes(p, n, file_) != n) throw Error("临时文件读写失败");
  }

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
};

// Joins streams of (code, ids) in key order into one; the ids of a code
// come stream after stream, so streams of successive batches keep every
// list ascending. The streams wait in a heap by (code, stream), so that an
// import's many small batches cost a logarithm a key, not a scan of all.
class StreamMerge {
 public:
  using Next = std::function<bool(uint64_t&, std::vector<int32_t>&)>;

  void add(Next next) {
    Stream s{std::move(next), 0, {}};
    if (!s.next(s.code, s.ids)) return;
    streams_.push_back(std::move(s));
    heap_.push({streams_.back().code, streams_.size() - 1});
  }

  bool next(uint64_t& code, std::vector<int32_t>& ids) {
    if (heap_.empty()) return false;
    code = heap_.top().first;
    ids.clear();
    while (!heap_.empty() && heap_.top().first == code) {
      const size_t k = heap_.top().second;
      heap_.pop();
      Stream& s = streams_[k];
      ids.insert(ids.end(), s.ids.begin(), s.ids.end());
      if (s.next(s.code, s.ids)) heap_.push({s.code, k});
    }
    return true;
  }

 private:
  struct Stream {
    Next next;
    uint64_t code;
    std::vector<int32_t> ids;
  };
  std::vector<Stream> streams_;
  // Smallest (code, stream) on top: equal codes come out in stream order.
  std::priority_queue<std::pair<uint64_t, size_t>, std::vector<std::pair<uint64_t, size_t>>, std::greater<>> heap_;
};

// The keys of books given in ascending id, gathered batch_books books at a
// time; every batch but the last goes to a file, and at the end all are
// merged into grams at once, so each list is read and written once however
// many batches the books fill. (Merging each batch into grams as it is
// gathered would rewrite the longest lists once per batch, a cost that
// grows with the square of the library.)
class KeyRuns {
 public:
  KeyRuns(fs::path tmp_dir, size_t batch_books)
      : tmp_dir_(std::move(tmp_dir)), batch_books_(std::clamp<size_t>(batch_books, 1, BatchKeys::MAX_BOOKS)) {}

  // A book with a non-empty cleaned text (UTF-8), after every smaller id.
  void add(int64_t id, std::string_view text) {
    if (!batch_) batch_ = std::make_unique<BatchKeys>();
    batch_->add_book(to_fid(id), text);
    if (++in_batch_ == batch_books_) spill();
  }
  // The same with the book's key codes worked out already.
  void add_codes(int64_t id, std::vector<uint64_t> codes) {
    if (!batch_) batch_ = std::make_unique<BatchKeys>();
    batch_->add_codes(to_fid(id), std::move(codes));
    if (++in_batch_ == batch_books_) spill();
  }

  // Writes every key's new books into grams (see merge_batch) and commits.
  void merge_into(Connection& g, bool into_empty) {
    StreamMerge merge;
    for (auto& run : spilled_)
      merge.add([r = run.get()](uint64_t& c, std::vector<int32_t>& v) { return r->next(c, v); });
    if (batch_ && !batch_->empty()) {
      batch_->start_reading();
      merge.add([b = batch_.get()](uint64_t& c, std::vector<int32_t>& v) { return b->next(c, v); });
    }
    merge_batch(
        g,
        [&](std::string& key, std::vector<int32_t>& list) {
          uint64_t code;
          if (!merge.next(code, list)) return false;
          key_text(code, key);
          return true;
        },
        into_empty);
  }

 private:
  void spill() {
    in_batch_ = 0;
    if (batch_->empty()) return;
    batch_->start_reading();
    auto run = std::make_unique<RunFile>(tmp_dir_);
    uint64_t code;
    std::vector<int32_t> list;
    while (batch_->next(code, list)) run->write(code, list);
    run->start_reading();
    spilled_.push_back(std::move(run));
    batch_->reset();
  }

  fs::path tmp_dir_;
  size_t batch_books_;
  size_t in_batch_ = 0;
  std::unique_ptr<BatchKeys> batch_;
  std::vector<std::unique_ptr<RunFile>> spilled_;
};

// Adds the books of ids, ascending, to the index, reading their texts from
// the library. on_book(done) follows each book.
template <class OnBook>
void index_books(Connection& lib, Connection& g, const std::vector<int64_t>& ids, const fs::path& tmp_dir,
                 bool into_empty, OnBook on_book) {
  KeyRuns runs(tmp_dir, GRAM_BATCH_BOOKS.load());
  size_t done = 0;
  for_each_text(lib, ids, 0, ids.size(), [&](int64_t id, const std::string* text) {
    if (text && !text->empty()) runs.add(id, *text);
    on_book(++done);
  });
  runs.merge_into(g, into_empty);
}

// The tmp folder beside the library, made if missing; failing that, the
// system's.
fs::path tmp_dir_of(const std::string& db_path) {
  std::error_code ec;
  fs::path main = fs::absolute(to_path(db_path), ec);
  if (ec) main = to_path(db_path);
  fs::path tmp = main.parent_path() / "tmp";
  fs::create_directories(tmp, ec);
  if (fs::is_directory(tmp, ec)) return tmp;
  return fs::temp_directory_path(ec);
}

// Lets the calling thread run only on what the other threads leave of the
// processors (best effort): on Linux its idle scheduling class.
void lower_thread_priority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#elif defined(__linux__)
  sched_param param{};
  sched_setscheduler(0, SCHED_IDLE, &param);  // 0: this thread
#endif
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Keys gathered ahead (by an import) for the books of `ids`, ascending;
// usable for a build or update only when they cover every book it indexes.
struct Gathered {
  KeyRuns runs;
  std::vector<int64_t> ids;  // ascending
  std::vector<int64_t> sizes;  // the stored size of each book's packed text
  bool covers(const std::vector<int64_t>& wanted) const {
    return std::includes(ids.begin(), ids.end(), wanted.begin(), wanted.end());
  }
};

// The books of ids into g: from what was gathered ahead when it covers
// them, else read from the library.
void index_books_of(Connection& lib, Connection& g, const std::vector<int64_t>& ids, const fs::path& tmp_dir,
                    bool into_empty, Gathered* pre, const GramProgress& on_progress) {
  const auto total = static_cast<int64_t>(ids.size());
  if (pre && pre->covers(ids)) {
    pre->runs.merge_into(g, into_empty);
    report(on_progress, total, total);
    return;
  }
  const int64_t step = std::max<int64_t>(1, total / 100);
  index_books(lib, g, ids, tmp_dir, into_empty, [&](size_t done) {
    const auto d = static_cast<int64_t>(done);
    if (d % step == 0 || d == total) report(on_progress, d, total);
  });
}

void build_index(const std::string& db_path, const GramProgress& on_progress, Gathered* pre = nullptr) {
  // SQLite's temporary files (sorts, the large transaction) go beside the
  // library rather than to a system folder that may be small.
  fs::path tmp;
  try {
    tmp = tmp_dir_of(db_path);
    set_env("TMP", from_path(tmp));
    set_env("TEMP", from_path(tmp));
  } catch (...) {
  }

  Connection& lib = get_conn(db_path);
  if (IS_32BIT) {
    Stmt s(lib, "SELECT COUNT(*) FROM book_clean");
    if (s.step() && s.col_int(0) > MAX_BOOKS_32BIT) return;
  }

  std::unique_ptr<Connection> g = open_emptied_index(_grams_db_path(db_path));
  if (!g) return;
  g->exec("CREATE TABLE IF NOT EXISTS grams(gram TEXT PRIMARY KEY, fids BLOB) WITHOUT ROWID");
  g->exec("PRAGMA synchronous=OFF");
  g->exec("PRAGMA temp_store=FILE");
  g->exec(IS_32BIT ? "PRAGMA cache_size=-16000" : "PRAGMA cache_size=-102400");
  g->exec("PRAGMA wal_autocheckpoint=102400");
  g->exec("PRAGMA mmap_size=0");

  const std::vector<int64_t> ids = clean_ids(lib);
  index_books_of(lib, *g, ids, tmp, true, pre, on_progress);

  write_meta(*g, ids);
  try {
    g->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
  g->exec("PRAGMA synchronous=NORMAL");
}

// The books the index holds: its list, or for an index written before the
// list was kept, every id of every posting list (empty if they cannot be
// read). Ascending, without repeats.
std::vector<int64_t> stored_ids(Connection& g) {
  std::vector<int64_t> ids;
  if (std::optional<std::string> list = read_meta(g, "gram_fids_list"); list && !list->empty()) {
    std::string_view rest = *list;
    bool well_formed = true;
    while (well_formed) {
      size_t comma = rest.find(',');
      std::optional<int64_t> id = parse_int(rest.substr(0, comma));
      if (!id) well_formed = false;
      else ids.push_back(*id);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (well_formed) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      return ids;
    }
    ids.clear();
  }
  try {
    std::unordered_set<int32_t> seen;
    Stmt s(g, "SELECT fids FROM grams");
    while (s.step()) {
      std::vector<int32_t> list = _offsets_from_bytes(s.col_blob(0));
      seen.insert(list.begin(), list.end());
    }
    ids.assign(seen.begin(), seen.end());
    std::sort(ids.begin(), ids.end());
  } catch (const std::exception&) {
    ids.clear();
  }
  return ids;
}

// ---------------------------------------------------------------------------
// One writer at a time
//
// Builds, updates and emptyings of an index read lists and then replace
// them, and write meta from what they read; two at once would lose each
// other's postings, or a build's last write would undo an emptying. They
// all hold GRAMS_WRITE, one process-wide lock, from start to end: a build,
// an update or an emptying started while another runs waits for it.
//
// A commit of the library that changes cleaned-text records takes the
// changed books out of "gram_fids_list" (and "gram_fids") before it lands,
// so that the next update indexes them again: a book imported anew keeps
// the number of records, and often its id, so neither the count nor the
// list would tell. That commit never waits: when the lock is free it takes
// it over its own commit; when a build or update holds it, the books are
// queued, and whoever holds the lock takes them out of the list just before
// letting it go, after its own final write of meta.

std::mutex GRAMS_WRITE;
thread_local bool HOLDS_GRAMS_WRITE = false;  // this thread holds it

struct Unlisting {
  std::string index_path;
  std::vector<int64_t> ids;
};
std::mutex UNLIST_QUEUE_LOCK;
std::vector<Unlisting> UNLIST_QUEUE;

// Takes ids out of the index's list of books, in a transaction of its own;
// true when the list changed. An index that was never finished (no
// "gram_fids") lists nothing.
bool unlist(Connection& g, const std::vector<int64_t>& ids) {
  g.exec("BEGIN IMMEDIATE");
  try {
    if (!read_meta(g, "gram_fids")) {
      g.rollback();
      return false;
    }
    std::vector<int64_t> listed = stored_ids(g);
    const size_t before = listed.size();
    std::erase_if(listed, [&](int64_t id) { return std::binary_search(ids.begin(), ids.end(), id); });
    if (listed.size() == before) {
      g.rollback();
      return false;
    }
    write_meta(g, listed);
    return true;
  } catch (...) {
    g.rollback();
    throw;
  }
}

// The queued books, taken out of their indexes; the caller holds
// GRAMS_WRITE. An index that cannot be written now keeps them listed.
void drain_unlistings() {
  std::vector<Unlisting> queued;
  {
    std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
    queued.swap(UNLIST_QUEUE);
  }
  for (const Unlisting& u : queued) {
    try {
      if (!fs::exists(to_path(u.index_path))) continue;
      auto g = open_index(u.index_path);
      unlist(*g, u.ids);
    } catch (...) {
      // Silent, as every failure of the index: a busy or damaged file.
    }
  }
}

bool unlistings_queued() {
  std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
  return !UNLIST_QUEUE.empty();
}

// Holds GRAMS_WRITE for a build, update or emptying. Letting it go takes
// the queued books out first, and then once more for books queued while it
// was being let go.
class GramsWriter {
 public:
  GramsWriter() : lock_(GRAMS_WRITE, std::defer_lock) {
    if (HOLDS_GRAMS_WRITE) throw Error("二元索引的写入不可嵌套");
    if (!lock_.try_lock()) {
      lock_.lock();
      waited_ = true;
    }
    HOLDS_GRAMS_WRITE = true;
  }
  ~GramsWriter() {
    drain_unlistings();
    HOLDS_GRAMS_WRITE = false;
    lock_.unlock();
    while (unlistings_queued()) {
      std::unique_lock<std::mutex> again(GRAMS_WRITE, std::try_to_lock);
      if (!again.owns_lock()) break;  // the new holder takes them
      drain_unlistings();
    }
  }
  GramsWriter(const GramsWriter&) = delete;
  GramsWriter& operator=(const GramsWriter&) = delete;
  // Whether another writer held the lock when this one came.
  bool waited() const { return waited_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool waited_ = false;
};

void update_index(const std::string& db_path, const GramProgress& on_progress, Gathered* pre = nullptr) {
  std::unique_ptr<Connection> g;
  std::vector<int64_t> stored;
  try {
    g = open_index(_grams_db_path(db_path));
    if (!foreign_index(*g)) stored = stored_ids(*g);
  } catch (const DbError& e) {
    // A file that is no index holds nothing to add to: build it anew (as
    // for a database of other tables, which leaves stored empty above).
    if (!file_damaged(e)) return;
    stored.clear();
  }
  Connection& lib = get_conn(db_path);
  const std::vector<int64_t> present = clean_ids(lib);
  if (stored.empty()) {
    g.reset();
    build_index(db_path, on_progress, pre);
    return;
  }

  std::vector<int64_t> added;
  std::set_difference(present.begin(), present.end(), stored.begin(), stored.end(), std::back_inserter(added));
  const auto n = static_cast<int64_t>(added.size());
  if (n) {
    // The lists of the new books' keys are read and written whole; a page
    // cache of the build's size keeps them from being read twice.
    g->exec(IS_32BIT ? "PRAGMA cache_size=-16000" : "PRAGMA cache_size=-102400");
    index_books_of(lib, *g, added, tmp_dir_of(db_path), false, pre, on_progress);
  }
  write_meta(*g, present);
  report(on_progress, n, n);
}

}  // namespace

std::string _grams_db_path(const std::string& db_path) {
  std::error_code ec;
  fs::path main = fs::absolute(to_path(db_path), ec);
  if (ec) main = to_path(db_path);
  main = main.lexically_normal();
  return from_path(main.parent_path() / (main.stem().u8string() + u8"_grams.db"));
}

std::unique_ptr<Connection> _grams_conn(const std::string& db_path, Connection* conn) {
  try {
    std::optional<std::string> main;
    if (!db_path.empty()) main = db_path;
    else if (conn) main = _conn_db_path(*conn);
    if (!main || main->empty()) return nullptr;
    return open_index(_grams_db_path(*main));
  } catch (...) {
    return nullptr;
  }
}

namespace {

struct GramReader {
  std::string path;
  uint64_t dev = 0, ino = 0;
  std::unique_ptr<Connection> conn;
  // The largest id the index lists, as read when the index's data version
  // was listed_version (-1: read it again).
  int64_t listed_version = -1;
  int64_t listed_max = 0;
};

// Which file is under path now. A build that finds the index damaged or
// foreign removes it and makes a new one; a reader still open on the old
// file would go on reading what was removed. Windows does not remove a
// file that is open, so there the name alone tells.
bool file_identity(const std::string& path, uint64_t& dev, uint64_t& ino) {
#ifdef _WIN32
  dev = ino = 0;
  std::error_code ec;
  return fs::exists(to_path(path), ec);
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = static_cast<uint64_t>(st.st_dev);
  ino = static_cast<uint64_t>(st.st_ino);
  return true;
#endif
}

}  // namespace

namespace {

// The reader kept on conn, opened (and the index made) if need be; with
// create false, nothing is made: *absent then says whether the index file
// is missing, as opposed to not openable.
GramReader* kept_reader(Connection& conn, bool create, bool* absent) {
  try {
    std::optional<std::string> main = _conn_db_path(conn);
    if (!main || main->empty()) return nullptr;
    std::string path = _grams_db_path(*main);
    auto kept = std::static_pointer_cast<GramReader>(conn.companion());
    uint64_t dev = 0, ino = 0;
    const bool exists = file_identity(path, dev, ino);
    if (kept && kept->path == path && exists && dev == kept->dev && ino == kept->ino) return kept.get();
    conn.companion().reset();
    if (!exists && !create) {
      if (absent) *absent = true;
      return nullptr;
    }
    auto fresh = std::make_shared<GramReader>();
    fresh->path = path;
    fresh->conn = open_index(path);
    if (!file_identity(path, fresh->dev, fresh->ino)) return nullptr;
    conn.companion() = fresh;
    return fresh.get();
  } catch (...) {
    conn.companion().reset();
    return nullptr;
  }
}

}  // namespace

Connection* gram_reader(Connection& conn) {
  GramReader* kept = kept_reader(conn, true, nullptr);
  return kept ? kept->conn.get() : nullptr;
}

void drop_gram_reader(Connection& conn) { conn.companion().reset(); }

void ensure_gram_table(Connection& conn) { _grams_conn(std::string(), &conn); }

bool gram_index_ready(Connection& conn) {
  try {
    Connection* g = gram_reader(conn);
    if (!g) return false;
    std::optional<std::string> value = read_meta(*g, "gram_fids");
    if (!value) return false;
    std::optional<int64_t> indexed = parse_int(*value);
    if (!indexed) return false;
    if (clean_record_count(conn) != *indexed) return false;
    Stmt any(*g, "SELECT 1 FROM grams LIMIT 1");
    return any.step();
  } catch (...) {
    drop_gram_reader(conn);
    return false;
  }
}

void build_gram_index(const std::string& db_path, const GramProgress& on_progress) {
  try {
    GramsWriter writer;
    // A build that had to wait may find the index made meanwhile.
    if (writer.waited() && gram_index_ready(get_conn(db_path))) return;
    build_index(db_path, on_progress);
  } catch (...) {
    // Silent: the outcome is told by the readiness test alone.
  }
}

void update_gram_index(const std::string& db_path, const GramProgress& on_progress) {
  try {
    GramsWriter writer;
    update_index(db_path, on_progress);
  } catch (...) {
    // Silent: the outcome is told by the readiness test alone.
  }
}

void clear_gram_index(const std::string& db_path) {
  try {
    GramsWriter writer;
    const std::string index_path = _grams_db_path(db_path);
    if (!fs::exists(to_path(index_path))) return;
    auto g = open_index(index_path);
    g->exec("BEGIN IMMEDIATE");
    g->exec("DELETE FROM grams");
    g->exec("DELETE FROM meta WHERE key IN ('gram_fids', 'gram_fids_list')");
    g->commit();
  } catch (...) {
    // Silent: an index that could not be emptied is replaced by the next
    // build, which starts by emptying it.
  }
}

void _upsert_grams_batch(Connection& gconn, const std::vector<std::pair<std::string, std::vector<int32_t>>>& batch) {
  size_t i = 0;
  merge_batch(gconn, [&](std::string& key, std::vector<int32_t>& ids) {
    if (i == batch.size()) return false;
    key = batch[i].first;
    ids = batch[i].second;
    ++i;
    return true;
  });
}

std::optional<std::vector<int64_t>> _gram_cands(Connection& conn, const std::u32string& text,
                                                const std::string& folder) {
  try {
    Connection* g = gram_reader(conn);
    if (!g) return std::nullopt;

    std::vector<std::string> keys;
    if (text.size() == 1) keys.push_back(utf8::from_u32(text));
    for (size_t i = 0; i + 1 < text.size(); ++i) keys.push_back(utf8::from_u32(text.substr(i, 2)));
    if (keys.empty()) return std::vector<int64_t>{};

    size_t best = 0;
    int64_t best_count = -1;
    {
      Stmt count(*g, "SELECT LENGTH(fids)/4 FROM grams WHERE gram=?");
      for (size_t i = 0; i < keys.size(); ++i) {
        count.bind_static(1, keys[i]);
        int64_t n = count.step() ? count.col_int(0) : 0;
        count.reset();
        if (best_count < 0 || n < best_count) {
          best = i;
          best_count = n;
        }
        if (n == 0) break;  // nothing can beat an absent key
      }
    }
    if (best_count <= 0) return std::vector<int64_t>{};

    std::vector<int64_t> ids;
    {
      Stmt read(*g, "SELECT fids FROM grams WHERE gram=?");
      read.bind_static(1, keys[best]);
      if (!read.step()) return ids;
      for (int32_t id : _offsets_from_bytes(read.col_blob(0))) ids.push_back(id);
    }

    if (!folder.empty()) {
      try {
        std::unordered_set<int64_t> in_scope;
        Stmt s(conn, "SELECT id FROM books WHERE folder = ?1 OR substr(folder, 1, length(?2)) = ?2");
        s.bind(1, folder).bind(2, folder + "/");
        while (s.step()) in_scope.insert(s.col_int(0));
        std::erase_if(ids, [&](int64_t id) { return !in_scope.count(id); });
      } catch (const DbError&) {
        // The whole list stays: candidates are only ever a superset.
      }
    }
    return ids;
  } catch (...) {
    drop_gram_reader(conn);
    return std::nullopt;
  }
}


// ---------------------------------------------------------------------------
// Keys gathered while an import writes

struct GramGatherer::State {
  std::string db_path;
  Gathered gathered;
  std::atomic<bool> usable{true};  // false once a book came out of order or gathering failed
  std::mutex mu;
  std::condition_variable cv_book;
  struct Book {
    int64_t id;
    std::string text;
    int64_t stored_size;
    int64_t spilled_at = -1;  // where the text waits in the spill file, if it does
    size_t spilled_size = 0;
  };
  std::deque<Book> queue;
  size_t queued_bytes = 0;
  bool done = false;
  std::thread thread;

  // Texts waiting for the thread. They are smaller than their keys, so the
  // backlog is kept as texts: GRAM_GATHER_MEMORY of them in memory, the rest
  // in a file of the tmp folder, so that the import never waits for keys.
  std::mutex spill_mu;
  std::FILE* spill = nullptr;
  int64_t spill_end = 0;

  ~State() {
    if (spill) std::fclose(spill);
  }

  // Appends a text to the spill file; where it starts. Only the importing
  // thread appends.
  int64_t spill_text(const std::string& text) {
    if (!spill) spill = open_scratch_file(tmp_dir_of(db_path));
    const int64_t at = spill_end;
#ifdef _WIN32
    std::lock_guard<std::mutex> lock(spill_mu);
    if (!seek_to(spill, at) || std::fwrite(text.data(), 1, text.size(), spill) != text.size() ||
        std::fflush(spill) != 0)
      throw Error("临时文件读写失败");
#else
    // Written and read at their places without a lock shared with the
    // gathering thread, which runs only on idle processors: the import
    // must never wait for it to be scheduled.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::pwrite(fileno(spill), text.data() + done, text.size() - done, static_cast<off_t>(at + done));
      if (n <= 0) throw Error("临时文件读写失败");
      done += static_cast<size_t>(n);
    }
#endif
    spill_end += static_cast<int64_t>(text.size());
    return at;
  }

  // The text of a book, read back from the spill file if it waits there.
  void take_text(Book& book) {
    if (book.spilled_at < 0) return;
    book.text.resize(book.spilled_size);
#ifdef _WIN32
    std::lock_guard<std::mutex> lock(spill_mu);
    if (!seek_to(spill, book.spilled_at) || std::fread(book.text.data(), 1, book.text.size(), spill) != book.text.size())
      throw Error("临时文件读写失败");
#else
    for (size_t done = 0; done < book.text.size();) {
      ssize_t n = ::pread(fileno(spill), book.text.data() + done, book.text.size() - done,
                          static_cast<off_t>(book.spilled_at + done));
      if (n <= 0) throw Error("临时文件读写失败");
      done += static_cast<size_t>(n);
    }
#endif
    book.spilled_at = -1;
  }
  static constexpr size_t BATCH_BOOKS = 64;  // keys held in memory while importing

  explicit State(const std::string& path)
      : db_path(path),
        gathered{KeyRuns(tmp_dir_of(path), std::min(BATCH_BOOKS, GRAM_BATCH_BOOKS.load())), {}, {}} {}

  // Files one book's keys, in the order of the books.
  void file(int64_t id, std::vector<uint64_t> keys, int64_t stored_size) {
    if (!usable) return;
    try {
      if (!gathered.ids.empty() && id <= gathered.ids.back()) throw Error("书的编号不是递增的");
      if (!keys.empty()) gathered.runs.add_codes(id, std::move(keys));
      gathered.ids.push_back(id);
      gathered.sizes.push_back(stored_size);
    } catch (...) {
      usable = false;  // the update then reads the texts from the library
    }
  }

  // The thread works on what the import leaves of the processors: the books
  // come first, their keys after.
  void run() {
    lower_thread_priority();
    std::vector<uint64_t> codes, tmp;
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      cv_book.wait(lock, [&] { return done || !queue.empty(); });
      if (done) return;  // the rest is the update's, at full speed
      Book book = std::move(queue.front());
      queue.pop_front();
      queued_bytes -= book.text.size();
      lock.unlock();
      if (usable) {
        try {
          take_text(book);
          text_codes(book.text, codes, tmp);
          file(book.id, std::vector<uint64_t>(codes.begin(), codes.end()), book.stored_size);
        } catch (...) {
          usable = false;  // the update then reads the texts from the library
        }
      }
      lock.lock();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done) return;
      done = true;
    }
    cv_book.notify_one();
    if (thread.joinable()) thread.join();
  }

  // The books the thread did not reach, on every processor, a group at a
  // time so that only a group's keys are held at once.
  void drain() {
    constexpr size_t GROUP = 64;
    const unsigned helpers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    while (usable && !queue.empty()) {
      const size_t n = std::min(GROUP, queue.size());
      std::vector<std::vector<uint64_t>> keys(n);
      try {
        for (size_t k = 0; k < n; ++k) take_text(queue[k]);
      } catch (...) {
        usable = false;
        break;
      }
      auto work = [&](unsigned part) {
        std::vector<uint64_t> tmp;
        for (size_t k = part; k < n; k += helpers) text_codes(queue[k].text, keys[k], tmp);
      };
      std::vector<std::thread> pool;
      for (unsigned t = 1; t < helpers; ++t) pool.emplace_back(work, t);
      work(0);
      for (auto& th : pool) th.join();
      for (size_t k = 0; k < n; ++k) file(queue[k].id, std::move(keys[k]), queue[k].stored_size);
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    queue.clear();
  }
};

GramGatherer::GramGatherer(const std::string& db_path) : state_(std::make_unique<State>(db_path)) {
  State* st = state_.get();
  st->thread = std::thread([st] { st->run(); });
}

GramGatherer::~GramGatherer() { state_->stop(); }

void GramGatherer::add(int64_t id, std::string clean_text, int64_t stored_size) noexcept {
  State& st = *state_;
  try {
    bool to_file;
    {
      std::lock_guard<std::mutex> lock(st.mu);
      to_file = st.queued_bytes >= GRAM_GATHER_MEMORY.load();
    }
    State::Book book{id, std::move(clean_text), stored_size};
    if (to_file) {
      try {
        book.spilled_at = st.spill_text(book.text);
        book.spilled_size = book.text.size();
        std::string().swap(book.text);
      } catch (...) {
        // Kept in memory instead: a full tmp folder costs memory, not keys.
      }
    }
    {
      std::lock_guard<std::mutex> lock(st.mu);
      st.queued_bytes += book.text.size();
      st.queue.push_back(std::move(book));
    }
    st.cv_book.notify_one();
  } catch (...) {
    // The book is written whatever happens here; without its keys the
    // update reads every text from the library instead.
    st.usable = false;
  }
}

// Whether the books gathered still hold the texts gathered: a book written
// again since (by another job or process) almost always has another stored
// size, and the texts are then read from the library instead. Sizes are read
// from the records' headers, not their texts.
bool still_current(Connection& lib, const Gathered& gathered) {
  std::unordered_map<int64_t, int64_t> stored;
  stored.reserve(gathered.ids.size());
  Stmt s(lib, "SELECT file_id, octet_length(text) FROM book_clean WHERE file_id >= ?");
  s.bind(1, gathered.ids.empty() ? 0 : gathered.ids.front());
  while (s.step()) stored.emplace(s.col_int(0), s.col_int(1));
  for (size_t k = 0; k < gathered.ids.size(); ++k) {
    auto it = stored.find(gathered.ids[k]);
    if (it != stored.end() && it->second != gathered.sizes[k]) return false;
  }
  return true;
}

void GramGatherer::update(const GramProgress& on_progress) {
  state_->stop();
  state_->drain();
  try {
    GramsWriter writer;
    if (state_->usable) state_->usable = still_current(get_conn(state_->db_path), state_->gathered);
    update_index(state_->db_path, on_progress, state_->usable ? &state_->gathered : nullptr);
  } catch (...) {
    // Silent: the outcome is told by the readiness test alone.
  }
}

namespace {

// The largest id that the index kept on conn lists: 0 when it lists none,
// the largest integer when it may list any (an index written before the
// list was kept). Read again only when another connection changed the index.
int64_t largest_listed(GramReader& kept) {
  Stmt v(*kept.conn, "PRAGMA data_version");
  const int64_t version = v.step() ? v.col_int(0) : -1;
  v.reset();
  if (version >= 0 && version == kept.listed_version) return kept.listed_max;
  int64_t largest = 0;
  if (read_meta(*kept.conn, "gram_fids")) {
    std::optional<std::string> list = read_meta(*kept.conn, "gram_fids_list");
    if (!list || list->empty()) {
      largest = std::numeric_limits<int64_t>::max();
    } else {
      std::string_view text = *list;
      size_t comma = text.rfind(',');
      std::optional<int64_t> last = parse_int(comma == std::string_view::npos ? text : text.substr(comma + 1));
      largest = last ? *last : std::numeric_limits<int64_t>::max();
    }
  }
  kept.listed_version = version;
  kept.listed_max = largest;
  return largest;
}

// Keeps the index in step with the library's commits (see GRAMS_WRITE).
class UnlistOnCommit : public CleanWriteObserver {
 public:
  UnlistOnCommit() { add_clean_write_observer(this); }

  void before_commit(Connection& conn, const std::vector<int64_t>& ids) noexcept override {
    if (HOLDS_GRAMS_WRITE) return;  // a writer of the index commits the library: queued
    std::unique_lock<std::mutex> lock(GRAMS_WRITE, std::try_to_lock);
    if (!lock.owns_lock()) return;  // queued after the commit
    // Kept over the commit: no build or update may read the library
    // between the list's change and the commit.
    held() = std::move(lock);
    try {
      bool absent = false;
      GramReader* kept = kept_reader(conn, false, &absent);
      if (absent) return;  // no index, nothing listed
      if (!kept) throw Error("二元索引无法打开");
      if (ids.front() <= largest_listed(*kept)) {
        kept->listed_version = -1;  // its own write does not move the data version
        unlist(*kept->conn, ids);
      }
    } catch (...) {
      // Tried again, queued, once the commit has landed.
      drop_gram_reader(conn);
      failed() = true;
    }
  }

  void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept override {
    const bool retry = std::exchange(failed(), false);
    if (committed && (retry || !held().owns_lock())) {
      try {
        std::optional<std::string> main = _conn_db_path(conn);
        if (main && !main->empty()) {
          std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
          UNLIST_QUEUE.push_back({_grams_db_path(*main), ids});
        }
      } catch (...) {
        // Out of memory: the books stay listed until the next build.
      }
    }
    if (held().owns_lock()) {
      drain_unlistings();
      held().unlock();
    }
    while (unlistings_queued()) {
      std::unique_lock<std::mutex> again(GRAMS_WRITE, std::try_to_lock);
      if (!again.owns_lock()) break;  // its holder takes them
      drain_unlistings();
    }
  }

 private:
  // The lock taken before a commit, kept over it, on the committing thread.
  static std::unique_lock<std::mutex>& held() {
    thread_local std::unique_lock<std::mutex> lock;
    return lock;
  }
  static bool& failed() {
    thread_local bool flag = false;
    return flag;
  }
};
UnlistOnCommit UNLIST_ON_COMMIT;

}  // namespace

}  // namespace quillora
