// The block driver of a search: goes through the candidates a group of
// 500 at a time (their cleaned texts from the clean cache, or in light mode
// from their records), and within a group a block of 16 books at a time:
// the visit (phrase or proximity) scans each book of the block, the lines
// the block's hits need are read together, then the visit makes the
// records, book by book in candidate order. Large searches share the
// candidates with the helper threads and join the parts in order, so that
// the records and the total are those of one thread alone.
//
// The driver is a template over the visit, so that a visit's scans are
// compiled into the loop that calls them; what it needs besides (the read
// snapshot, the records kept, the connection settings of each mode, the
// rebuilding of a text without a record) is in search_driver.cpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cleaned/clean_cache.h"
#include "quillora/search.h"
#include "search/line_map.h"
#include "search/record_group.h"
#include "search/search_pool.h"
#include "store/db.h"
#include "util/tuning.h"

namespace quillora::search_detail {

constexpr size_t GROUP = 500;

// Where the cleaned texts of a search come from: the clean cache (full
// mode), or the records, read a group at a time for this search only and
// never cached (light mode, where a book without a record is passed over).
enum class Source { CACHE, RECORDS };

// One read transaction around a whole search: the many small reads of a
// search then share one snapshot and one lock instead of taking and
// releasing the file locks for each. A connection that already has a
// transaction open reads inside it.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& conn);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& conn_;
  bool began_ = false;
};

// What one thread of a search keeps: the records and total of its part,
// and the rows of the books they name.
struct SearchState {
  Connection& conn;
  const CharMap& cmap;
  int64_t cap;
  SearchResult result;
  std::unordered_map<int64_t, std::pair<std::string, std::string>> books;  // name, folder

  const std::pair<std::string, std::string>& book_row(int64_t fid);

  // Counts a hit, and keeps its record while fewer than cap are kept.
  void add_hit(int64_t fid, int64_t ln, BookLines& lines, std::vector<Span> spans);
};

// One candidate book between the two steps of a block: what its scan
// found and which lines its hits need (LinesWanted).
struct BookWork : LinesWanted {
  explicit BookWork(int64_t id) : LinesWanted(id) {}

  size_t slot = static_cast<size_t>(-1);  // place in its block, for what was worked out ahead
  CleanEntryPtr entry;
  // Phrase: the occurrences. Proximity: every occurrence of every term, and
  // the window.
  std::vector<int64_t> occ;
  std::vector<int64_t> occ_first, occ_last;  // lines of each occurrence's first and last character
  std::vector<std::vector<int64_t>> term_occ;
  std::vector<int64_t> term_len;
  int64_t ws = 0, we = 0;
};

// A book's cleaned text rebuilt from its lines, for a book without a record
// (not kept); its lines are kept in lines. nullptr when it has no lines.
CleanEntryPtr rebuild_from_lines(Connection& conn, const CharMap& cmap, int64_t fid, BookLines& lines);

// The page cache and memory map of a connection: lowered for a light-mode
// search; put back for a full-mode search where a light-mode one lowered them.
void use_light_settings(Connection& c);
void use_full_settings(Connection& c);

// Searches the candidates from..to on one connection, a block of books at
// a time: visit.plan scans each book and says which lines it needs, the
// lines of the whole block are read together, then visit.finish maps the
// matches and makes the records, book by book in order. Books with neither
// record nor lines are passed over.
template <typename Visit>
void search_range(SearchState& st, const std::vector<int64_t>& cands, size_t from, size_t to, Visit& visit,
                  Source source) {
  constexpr size_t STEP = 16;
  for (size_t g = from; g < to; g += GROUP) {
    size_t n = std::min(GROUP, to - g);
    std::vector<CleanEntryPtr> cached(n);
    std::optional<RecordGroup> group;
    if (source == Source::RECORDS) {
      group.emplace(st.conn, cands.data() + g, n);
    } else {
      cache_lookup_many(cands.data() + g, n, cached.data());
      std::vector<int64_t> missing;
      for (size_t k = 0; k < n; ++k)
        if (!cached[k]) missing.push_back(cands[g + k]);
      if (!missing.empty()) {
        prefetch_group(st.conn, missing);
        for (size_t k = 0; k < n; ++k)
          if (!cached[k]) cached[k] = cache_lookup(cands[g + k]);
      }
    }
    // The filters of the next block's books are fetched while this block
    // is planned.
    auto prefetch = [&](size_t from) {
      for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
        if (cached[k - g]) visit.prefetch(*cached[k - g]);
    };
    // Visits that look at a block's filters ahead of scanning it do so one
    // block ahead, so that the text they ask for has a block's scans to
    // arrive in; their answers take turns in two sets of slots.
    constexpr bool scouts = requires(const CleanEntry& e) { visit.scout(size_t{0}, e); };
    auto scout = [&](size_t from) {
      if constexpr (scouts) {
        static_assert(std::remove_reference_t<Visit>::SLOTS >= 2 * STEP);
        if (group) return;  // texts read for this search alone have no filters
        const size_t base = (from - g) % (2 * STEP);
        visit.forget_scouted(base, STEP);
        for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
          if (cached[k - g]) visit.scout(base + (k - from), *cached[k - g]);
      }
    };
    // The entries themselves (their first lines, which the filters'
    // addresses are in) a block before their filters.
    auto prefetch_entries = [&](size_t from) {
      for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
        if (const CleanEntry* e = cached[k - g].get()) {
          __builtin_prefetch(e);
          __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
        }
    };
    prefetch(g);
    prefetch(g + STEP);
    prefetch_entries(g + 2 * STEP);
    scout(g);
    for (size_t b = g; b < g + n; b += STEP) {
      if (group) {
        for (size_t k = b; k < std::min(g + n, b + STEP); ++k) {
          cached[k - g] = group->take(k - g);
          if (!cached[k - g]) cached[k - g] = read_record(st.conn, cands[k]);
        }
      }
      prefetch_entries(b + 3 * STEP);
      prefetch(b + 2 * STEP);
      scout(b + STEP);
      std::vector<BookWork> works;
      for (size_t k = b; k < std::min(g + n, b + STEP); ++k) {
        BookWork w(cands[k]);
        w.slot = scouts && !group ? (k - g) % (2 * STEP) : static_cast<size_t>(-1);
        w.entry = std::move(cached[k - g]);
        if (!w.entry && source == Source::RECORDS) continue;  // no record: not a candidate here
        if (!w.entry) w.entry = _get_clean_cached(st.conn, w.fid);
        if (!w.entry) {
          w.lines = std::make_unique<BookLines>(st.conn, w.fid);
          w.entry = rebuild_from_lines(st.conn, st.cmap, w.fid, *w.lines);
          if (!w.entry) continue;
        }
        if (!visit.plan(w)) continue;
        // Only books with something to map get their line store.
        if (!w.lines) w.lines = std::make_unique<BookLines>(st.conn, w.fid);
        works.push_back(std::move(w));
      }
      if (works.empty()) continue;
      std::vector<LinesWanted*> ptrs;
      for (auto& w : works) ptrs.push_back(&w);
      fetch_block_lines(st.conn, ptrs);
      if (static_cast<int64_t>(st.result.hits.size()) < st.cap) {
        std::vector<int64_t> ids;
        for (auto& w : works)
          if (!st.books.count(w.fid)) ids.push_back(w.fid);
        padded_in(st.conn, SQL_BOOK_ROWS, ids, [&](Stmt& s) {
          st.books[s.col_int(0)] = {std::string(s.col_text(1)), std::string(s.col_text(2))};
        });
      }
      for (auto& w : works) visit.finish(st, w);
    }
  }
}

// Searches every candidate, on the helper threads too when there are many,
// and joins the parts in candidate order, so the records, their order and
// the total are those of one thread going through the candidates alone.
// Full mode cuts the candidates into blocks of 16 books; light mode splits
// them into one run per thread once there are 1500 of them. Where waking a
// helper costs more than a short search (SEARCH_HANDOFF_US, on Windows), a
// full-mode search runs alone for that long and shares only the blocks
// still to go.
template <typename Visit>
SearchResult search_candidates(Connection& conn, const CharMap& cmap, int64_t cap, const std::vector<int64_t>& cands,
                               Visit& visit, Source source) {
  constexpr size_t PARALLEL_MIN = 64;
  constexpr size_t LIGHT_PARALLEL_MIN = 1500;
  constexpr size_t BLOCK = 16;
  const bool light = source == Source::RECORDS;
  SearchPool& pool = SearchPool::instance();
  const size_t threads = pool.helpers() + 1;
  if (light) use_light_settings(conn); else use_full_settings(conn);

  std::optional<std::string> path;
  if (threads > 1 && !(light && IS_32BIT) && cands.size() >= (light ? LIGHT_PARALLEL_MIN : PARALLEL_MIN))
    path = _conn_db_path(conn);
  if (!path) {
    SearchState st{conn, cmap, cap, {}, {}};
    search_range(st, cands, 0, cands.size(), visit, source);
    return std::move(st.result);
  }

  const size_t part = light ? (cands.size() + threads - 1) / threads : BLOCK;
  const size_t parts = (cands.size() + part - 1) / part;
  std::vector<SearchResult> results(parts);
  std::vector<std::exception_ptr> errors(parts);
  auto run_part = [&](Connection& c, size_t b) {
    try {
      SearchState st{c, cmap, cap, {}, {}};
      search_range(st, cands, b * part, std::min(cands.size(), (b + 1) * part), visit, source);
      results[b] = std::move(st.result);
    } catch (...) {
      errors[b] = std::current_exception();
    }
  };
  // Parts from first_shared on are dealt out in turn: thread index takes
  // those with b % stride == index, the same ones every time, so that each
  // thread's connection keeps reading the same part of the library (its
  // pages stay mapped from one search to the next). The searching thread
  // takes the parts before first_shared alone.
  size_t first_shared = 0;
  size_t stride = threads;
  auto work = [&](Connection& c, size_t index) {
    for (size_t b = first_shared; b < parts; ++b)
      if (b % stride == index) run_part(c, b);
  };
  auto start_helpers = [&] {
    const bool started = pool.try_start(*path, [&](Connection& c, size_t index) {
      if (light) use_light_settings(c); else use_full_settings(c);
      ReadSnapshot snapshot(c);
      work(c, index);
    });
    if (!started) stride = 1;
    return started;
  };
  bool shared = false;
  const int64_t alone_us = light ? 0 : SEARCH_HANDOFF_US.load();
  if (alone_us <= 0) {
    shared = start_helpers();
  } else {
    const auto handoff_at = std::chrono::steady_clock::now() + std::chrono::microseconds(alone_us);
    while (first_shared < parts) {
      run_part(conn, first_shared++);
      if (first_shared < parts && std::chrono::steady_clock::now() >= handoff_at) {
        shared = start_helpers();
        break;
      }
    }
  }
  work(conn, 0);
  if (shared) pool.wait();

  SearchResult out;
  size_t kept = 0;
  for (const auto& r : results) kept += r.hits.size();
  out.hits.reserve(std::min<size_t>(kept, static_cast<size_t>(cap)));
  for (size_t b = 0; b < parts; ++b) {
    if (errors[b]) std::rethrow_exception(errors[b]);
    out.total += results[b].total;
    for (auto& hit : results[b].hits) {
      if (static_cast<int64_t>(out.hits.size()) >= cap) break;
      out.hits.push_back(std::move(hit));
    }
  }
  return out;
}

}  // namespace quillora::search_detail
