// Sorted runs of keys and their merge into the index: a batch's keys set
// aside in a file of the tmp folder (RunFile), the runs joined back in key
// order (StreamMerge), and the merge that writes each key's new books into
// grams, the keys packed a chunk ahead on a thread of their own
// (merge_batch). See gram_runs.h.
#include "grams/gram_runs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/db.h"

namespace quillora::grams_detail {

namespace {

constexpr size_t MERGE_CHUNK = 500;   // existing lists per query
constexpr size_t SPILL_POLL_KEYS = 4096;  // keys set aside between asks of the stop predicate

// One entry of a posting list (the format: gram_index.cpp).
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

// Lists go in ROWS_PER_INSERT to a statement: one statement keeps its
// cursor on the table from row to row, so keys that come in order are
// placed beside the last one without a search from the root each.
constexpr size_t ROWS_PER_INSERT = 250;

std::string multi_row_upsert(size_t rows) {
  std::string sql = "INSERT OR REPLACE INTO grams VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    sql += r ? ",(?" : "(?";
    sql += std::to_string(2 * r + 1) + ",?" + std::to_string(2 * r + 2) + ")";
  }
  return sql;
}

// A chunk of MERGE_CHUNK keys with their new books, packed as a list ends.
struct MergeChunk {
  std::vector<std::string> keys = std::vector<std::string>(MERGE_CHUNK);
  std::vector<std::string> packed = std::vector<std::string>(MERGE_CHUNK);
  size_t count = 0;
  bool last = false;
};

// The merge behind _upsert_grams_batch, over a source that hands out one key
// and its new ids per call (next(key, ids), false at the end). All of it is
// one transaction: if anything fails, nothing of it stays, least of all a
// list written without its existing entries.
// into_empty: grams is known to hold no row (a build that just made it),
// so there are no lists to read. The keys are taken from next and packed on
// a thread of their own, a chunk ahead of the thread that writes them.
// stop is asked on the writing thread before each chunk, so a stop rolls
// the whole merge back.
template <class Source>
void merge_batch(Connection& g, Source&& next, bool into_empty = false, const StopPoll& stop = {}) {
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
    Stmt ins_full(g, multi_row_upsert(ROWS_PER_INSERT));
    std::unique_ptr<Stmt> ins_rest;
    for (size_t c = 0;; c ^= 1) {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return full[c]; });
        if (failed) std::rethrow_exception(failed);
      }
      stop.poll();
      MergeChunk& chunk = chunks[c];
      const size_t m = chunk.count;
      existing.clear();
      if (!into_empty && m) {
        Stmt sel(g, sql_in_list("SELECT gram, fids FROM grams WHERE gram IN (", m));
        for (size_t i = 0; i < m; ++i) sel.bind_static(static_cast<int>(i + 1), chunk.keys[i]);
        while (sel.step()) {
          std::string_view list = sel.col_blob(1);
          if (!list.empty()) existing.emplace(sel.col_text(0), list);
        }
      }
      for (size_t i = 0; i < m && !existing.empty(); ++i) {
        auto it = existing.find(chunk.keys[i]);
        if (it != existing.end()) {
          // Whole entries only: a stray tail would shift every id after it.
          value.assign(it->second, 0, it->second.size() / 4 * 4);
          value += chunk.packed[i];
          chunk.packed[i].swap(value);
        }
      }
      for (size_t i = 0; i < m;) {
        const size_t rows = std::min(ROWS_PER_INSERT, m - i);
        Stmt* ins = &ins_full;
        if (rows != ROWS_PER_INSERT) {
          ins_rest = std::make_unique<Stmt>(g, multi_row_upsert(rows));
          ins = ins_rest.get();
        }
        for (size_t r = 0; r < rows; ++r, ++i) {
          ins->bind_static(static_cast<int>(2 * r + 1), chunk.keys[i])
              .bind_blob_static(static_cast<int>(2 * r + 2), chunk.packed[i]);
        }
        ins->run();
        ins->reset();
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
      // The merge's own failure is rethrown; closing the connection drops the transaction.
    }
    throw;
  }
}

}  // namespace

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

fs::path tmp_dir_of(const std::string& db_path) {
  std::error_code ec;
  fs::path main = fs::absolute(to_path(db_path), ec);
  if (ec) main = to_path(db_path);
  fs::path tmp = main.parent_path() / "tmp";
  fs::create_directories(tmp, ec);
  if (fs::is_directory(tmp, ec)) return tmp;
  return fs::temp_directory_path(ec);
}

// A batch's keys set aside in a file of the tmp folder while later batches
// are gathered: records of (code, count, ids) in key order, in this
// process's byte order. The file has no name once open (POSIX) or goes when
// closed (Windows), so nothing is left behind by a build that stops.
class RunFile {
 public:
  // The file is read and written in large blocks of this object's own, so
  // the stream keeps no buffer: many runs are open at once while they are
  // merged.
  explicit RunFile(const fs::path& dir) : file_(open_scratch_file(dir)) {
    std::setvbuf(file_, nullptr, _IONBF, 0);
    out_.reserve(OUT_BLOCK);
  }
  ~RunFile() {
    if (file_) std::fclose(file_);
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Records are gathered in memory and go to the file a megabyte at a time:
  // most lists hold a book or two, and a library call for each of their
  // three fields cost more than the writing itself.
  void write(uint64_t code, const std::vector<int32_t>& ids) {
    const auto n = static_cast<uint32_t>(ids.size());
    const size_t size = sizeof code + sizeof n + n * sizeof(int32_t);
    if (out_.size() + size > OUT_BLOCK) flush_out();
    out_.append(reinterpret_cast<const char*>(&code), sizeof code);
    out_.append(reinterpret_cast<const char*>(&n), sizeof n);
    out_.append(reinterpret_cast<const char*>(ids.data()), n * sizeof(int32_t));
  }

  void start_reading() {
    flush_out();
    std::string().swap(out_);
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) throw Error("临时文件读写失败");
    in_.resize(IN_BLOCK);
    in_pos_ = in_end_ = 0;
  }

  // The next record; false at the end of the file.
  bool next(uint64_t& code, std::vector<int32_t>& ids) {
    uint32_t n = 0;
    if (!fill(sizeof code + sizeof n)) {
      if (in_end_ != in_pos_) throw Error("临时文件读写失败");  // a record cut short
      return false;
    }
    std::memcpy(&code, in_.data() + in_pos_, sizeof code);
    std::memcpy(&n, in_.data() + in_pos_ + sizeof code, sizeof n);
    in_pos_ += sizeof code + sizeof n;
    const size_t bytes = n * sizeof(int32_t);
    if (!fill(bytes)) throw Error("临时文件读写失败");
    ids.resize(n);
    if (n) std::memcpy(ids.data(), in_.data() + in_pos_, bytes);
    in_pos_ += bytes;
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

  void flush_out() {
    if (!out_.empty() && write_bytes(out_.data(), out_.size(), file_) != out_.size()) {
      if (errno == ENOSPC || errno == EFBIG) throw Error("磁盘空间不足，无法写入轻量索引的临时文件（tmp 文件夹）");
      throw Error("临时文件读写失败");
    }
    out_.clear();
  }

  // At least `need` unread bytes in in_, reading more of the file as
  // needed; false when the file ends first.
  bool fill(size_t need) {
    if (in_end_ - in_pos_ >= need) return true;
    std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
    in_end_ -= in_pos_;
    in_pos_ = 0;
    if (in_.size() < need) in_.resize(need);  // a list longer than a block
    while (in_end_ < need) {
      const size_t got = read_bytes(in_.data() + in_end_, in_.size() - in_end_, file_);
      if (got == 0) {
        if (std::ferror(file_)) throw Error("临时文件读写失败");
        return false;
      }
      in_end_ += got;
    }
    return true;
  }

  static constexpr size_t OUT_BLOCK = size_t{1} << 20;
  static constexpr size_t IN_BLOCK = size_t{1} << 16;
  std::FILE* file_ = nullptr;
  std::string out_;       // records not yet in the file
  std::vector<char> in_;  // read from the file, from in_pos_ to in_end_ not yet taken
  size_t in_pos_ = 0, in_end_ = 0;
};

namespace {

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

}  // namespace

KeyRuns::KeyRuns(fs::path tmp_dir, size_t batch_books)
    : tmp_dir_(std::move(tmp_dir)), batch_books_(std::clamp<size_t>(batch_books, 1, BatchKeys::MAX_BOOKS)) {}

KeyRuns::~KeyRuns() = default;

void KeyRuns::add(int64_t id, std::string_view text, const StopPoll& stop) {
  if (!batch_) batch_ = std::make_unique<BatchKeys>();
  batch_->add_book(to_fid(id), text);
  if (++in_batch_ == batch_books_) spill(stop);
}

void KeyRuns::add_codes(int64_t id, std::vector<uint64_t> codes) {
  if (!batch_) batch_ = std::make_unique<BatchKeys>();
  batch_->add_codes(to_fid(id), std::move(codes));
  if (++in_batch_ == batch_books_) spill(StopPoll());
}

void KeyRuns::merge_into(Connection& g, bool into_empty, const StopPoll& stop) {
  StreamMerge merge;
  for (auto& run : spilled_)
    merge.add([r = run.get()](uint64_t& c, std::vector<int32_t>& v) { return r->next(c, v); });
  if (batch_ && !batch_->empty()) {
    batch_->start_reading(stop);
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
      into_empty, stop);
}

void KeyRuns::spill(const StopPoll& stop) {
  in_batch_ = 0;
  if (batch_->empty()) return;
  batch_->start_reading(stop);
  auto run = std::make_unique<RunFile>(tmp_dir_);
  uint64_t code;
  std::vector<int32_t> list;
  for (size_t k = 1; batch_->next(code, list); ++k) {
    if (k % SPILL_POLL_KEYS == 0) stop.poll();
    run->write(code, list);
  }
  run->start_reading();
  spilled_.push_back(std::move(run));
  batch_->reset();
}

}  // namespace quillora::grams_detail

namespace quillora {

using namespace grams_detail;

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

}  // namespace quillora
