// Keys gathered while an import writes (GramGatherer, see gram_gatherer.h): a
// thread of its own files the keys of each book the import hands over, from
// its text in memory, so that the update that ends the import reads nothing
// back from the library.
#include "grams/gram_gatherer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "grams/gram_index.h"
#include "grams/gram_keys.h"
#include "grams/gram_runs.h"
#include "grams/gram_stop.h"
#include "grams/gram_store.h"
#include "grams/gram_writer.h"
#include "quillora/error.h"
#include "store/db.h"
#include "util/thread_priority.h"
#include "util/tuning.h"

namespace quillora {

using namespace grams_detail;

namespace {

#ifdef _WIN32
// Moves a file's position to at (from its start); false on failure.
// Offsets past 2 GiB work too.
bool seek_to(std::FILE* f, int64_t at) { return _fseeki64(f, at, SEEK_SET) == 0; }
#endif

}  // namespace

struct GramGatherer::State {
  std::string db_path;
  const size_t batch_books;  // books whose keys are held in memory at once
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
        batch_books(std::max<size_t>(1, std::min(BATCH_BOOKS, GRAM_BATCH_BOOKS.load()))),
        gathered{KeyRuns(tmp_dir_of(path), batch_books), {}, {}} {}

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

  // The books the thread did not reach, on every processor, a batch at a
  // time so that only two batches' keys are held at once: a thread of its
  // own files one batch's keys (and sets the batch aside, the larger part
  // of the work) while the next one's are worked out. stop is asked before
  // each batch.
  void drain(const StopPoll& stop) {
    const unsigned helpers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    struct Filed {
      int64_t id;
      std::vector<uint64_t> keys;
      int64_t stored_size;
    };
    std::thread filer;
    auto join_filer = [&] {
      if (filer.joinable()) filer.join();
    };
    try {
      while (usable && !queue.empty()) {
        stop.poll();
        const size_t n = std::min(batch_books, queue.size());
        std::vector<Filed> group(n);
        try {
          for (size_t k = 0; k < n; ++k) take_text(queue[k]);
        } catch (...) {
          usable = false;
          break;
        }
        auto work = [&](unsigned part) {
          std::vector<uint64_t> tmp;
          for (size_t k = part; k < n; k += helpers) text_codes(queue[k].text, group[k].keys, tmp);
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < helpers; ++t) pool.emplace_back(work, t);
        work(0);
        for (auto& th : pool) th.join();
        for (size_t k = 0; k < n; ++k) {
          group[k].id = queue[k].id;
          group[k].stored_size = queue[k].stored_size;
        }
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        join_filer();
        filer = std::thread([this, group = std::move(group)]() mutable {
          for (Filed& f : group) file(f.id, std::move(f.keys), f.stored_size);
        });
      }
    } catch (...) {
      join_filer();
      throw;
    }
    join_filer();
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

namespace {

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

}  // namespace

std::string GramGatherer::update(const GramProgress& on_progress, const std::function<bool()>& stop_requested) {
  state_->stop();
  try {
    const StopPoll stop(stop_requested);
    state_->drain(stop);
    GramsWriter writer;
    if (state_->usable) state_->usable = still_current(get_conn(state_->db_path), state_->gathered);
    update_index(state_->db_path, on_progress, state_->usable ? &state_->gathered : nullptr, stop);
  } catch (...) {
    // Recorded: the reason goes back to the caller (a stop has none).
    return failure_reason(std::current_exception());
  }
  return std::string();
}

}  // namespace quillora
