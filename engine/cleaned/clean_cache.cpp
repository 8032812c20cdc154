// The clean cache: its entries, limit, sizes and emptying.
//
// Locking: CACHE_LOCK guards the clean cache (entries, insertion order, size,
// the remembered record count); it is never held while the database is read
// or a text is unpacked. The character-set map has its own lock
// (chars_map.cpp); the two are never held together.
#include "cleaned/clean_cache.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "cleaned/clean.h"
#include "quillora/error.h"
#include "quillora/utf8.h"
#include "store/db.h"

namespace quillora {

std::atomic<bool> LIGHT{false};

namespace {

// Cached entries by book id. Ids of a library are small and dense, so they
// index a plain array, which a search over thousands of candidates walks
// far faster than hash buckets; an id past DENSE is kept in a map.
class EntryTable {
 public:
  const CleanEntryPtr* find(int64_t fid) const {
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      return k < dense_.size() && dense_[k] ? &dense_[k] : nullptr;
    }
    auto it = sparse_.find(fid);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  bool count(int64_t fid) const { return find(fid) != nullptr; }
  // Asks the processor for the entry of fid (its count and first fields).
  void prefetch(int64_t fid) const {
    if (fid >= 0 && fid < DENSE && static_cast<size_t>(fid) < dense_.size())
      if (const CleanEntry* e = dense_[static_cast<size_t>(fid)].get()) {
        __builtin_prefetch(reinterpret_cast<const char*>(e) - 16);
        __builtin_prefetch(reinterpret_cast<const char*>(e) + 48);
      }
  }
  void emplace(int64_t fid, CleanEntryPtr e) {
    ++size_;
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      if (k >= dense_.size()) dense_.resize(std::max(k + 1, dense_.size() * 2));
      dense_[k] = std::move(e);
    } else {
      sparse_.emplace(fid, std::move(e));
    }
  }
  void erase(int64_t fid) {
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      if (k < dense_.size() && dense_[k]) --size_, dense_[k].reset();
    } else {
      size_ -= sparse_.erase(fid);
    }
  }
  void clear() {
    std::vector<CleanEntryPtr>().swap(dense_);
    sparse_.clear();
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  static constexpr int64_t DENSE = int64_t{1} << 20;
  std::vector<CleanEntryPtr> dense_;
  std::unordered_map<int64_t, CleanEntryPtr> sparse_;
  size_t size_ = 0;
};

std::mutex CACHE_LOCK;
EntryTable CLEAN_CACHE;
std::deque<int64_t> CACHE_ORDER;  // insertion order, oldest first
int64_t CLEAN_CACHE_SIZE = 0;
constexpr int64_t NO_LIMIT = std::numeric_limits<int64_t>::max();
constexpr int64_t LIMIT_32BIT = 268435456;
int64_t CLEAN_CACHE_MAX = IS_32BIT ? LIMIT_32BIT : NO_LIMIT;
std::optional<CleanState> CLEAN_COUNT;  // the records as the last validation saw them
int64_t ENTRY_BYTES = 0;  // real bytes held by cached entries

int64_t entry_bytes(const CleanEntry& e) {
  return static_cast<int64_t>(e.text.capacity() * sizeof(Code) + e.wide.capacity() * sizeof(char32_t) +
                              e.offsets.bytes() + (e.book_pairs.capacity() + e.pair_bits.capacity()) * sizeof(uint64_t) +
                              sizeof(CleanEntry));
}

// Drops every entry and moves the generation on; the caller holds
// CACHE_LOCK.
void clear_clean_locked() {
  GENERATION.fetch_add(1);
  CLEAN_CACHE.clear();
  CACHE_ORDER.clear();
  CLEAN_CACHE_SIZE = 0;
  ENTRY_BYTES = 0;
}

}  // namespace

void _cache_put(int64_t fid, CleanEntryPtr entry) { _cache_put(fid, std::move(entry), GENERATION.load()); }

void _cache_put(int64_t fid, CleanEntryPtr entry, uint64_t read_in_generation) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  if (read_in_generation != GENERATION.load()) return;  // read before the library changed
  if (CLEAN_CACHE.count(fid)) return;
  const int64_t cost = entry->cost();
  while (CLEAN_CACHE_SIZE + cost > CLEAN_CACHE_MAX && !CACHE_ORDER.empty()) {
    const int64_t oldest = CACHE_ORDER.front();
    CACHE_ORDER.pop_front();
    const CleanEntryPtr* it = CLEAN_CACHE.find(oldest);
    CLEAN_CACHE_SIZE -= (*it)->cost();
    ENTRY_BYTES -= entry_bytes(**it);
    CLEAN_CACHE.erase(oldest);
  }
  if (CLEAN_CACHE_SIZE + cost <= CLEAN_CACHE_MAX) {
    CLEAN_CACHE.emplace(fid, entry);
    CACHE_ORDER.push_back(fid);
    CLEAN_CACHE_SIZE += cost;
    ENTRY_BYTES += entry_bytes(*entry);
  }
}

CleanEntryPtr cache_lookup(int64_t fid) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  const CleanEntryPtr* it = CLEAN_CACHE.find(fid);
  return it ? *it : nullptr;
}

void cache_lookup_many(const int64_t* ids, size_t n, CleanEntryPtr* out) {
  // Taking a share of an entry writes to its count, which is rarely in
  // cache in a large library: the entries a few ids ahead are asked for
  // while one is taken.
  constexpr size_t AHEAD = 8;
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  for (size_t k = 0; k < std::min(n, AHEAD); ++k) CLEAN_CACHE.prefetch(ids[k]);
  for (size_t k = 0; k < n; ++k) {
    if (k + AHEAD < n) CLEAN_CACHE.prefetch(ids[k + AHEAD]);
    const CleanEntryPtr* it = CLEAN_CACHE.find(ids[k]);
    out[k] = it ? *it : nullptr;
  }
}

bool cache_contains(int64_t fid) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE.count(fid) != 0;
}

CleanEntryPtr _get_clean_cached(Connection& conn, int64_t fid) {
  if (CleanEntryPtr hit = cache_lookup(fid)) return hit;
  const uint64_t generation = cache_generation();
  CleanEntryPtr fresh = read_clean_entry(conn, fid);
  if (!fresh) return nullptr;
  _cache_put(fid, fresh, generation);
  if (CleanEntryPtr cached = cache_lookup(fid)) return cached;
  return fresh;
}

void _invalidate_clean_cache() {
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    clear_clean_locked();
    CLEAN_COUNT.reset();
  }
  _clear_chars_cache();
}

namespace {

// This process's own commits drop what the caches hold the moment they
// land: a book imported again under its old id has the same number of
// records, and a search must not be served its old text or characters.
// The character-set map is not waited for (a search may be loading it):
// the new generation makes the next search load it again.
class DropOnCommit : public CleanWriteObserver {
 public:
  DropOnCommit() { add_clean_write_observer(this); }
  void before_commit(Connection&, const std::vector<int64_t>&) noexcept override {}
  void after_commit(Connection&, const std::vector<int64_t>&, bool committed) noexcept override {
    if (!committed) return;
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    clear_clean_locked();
    CLEAN_COUNT.reset();
  }
};
DropOnCommit DROP_ON_COMMIT;

}  // namespace

void _ensure_clean_cache_valid(Connection& conn) {
  CleanState count{0, 0};
  try {
    count = clean_state(conn);  // remembered while nothing was committed
  } catch (const DbError&) {
    count = CleanState{0, 0};  // unknown: treated as a change, so the cache is emptied
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    changed = CLEAN_COUNT && *CLEAN_COUNT != count;
    if (changed) clear_clean_locked();
    CLEAN_COUNT = count;
  }
  if (changed) _clear_chars_cache();
}

void set_clean_cache_limit(std::optional<int64_t> limit) {
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    if (!limit) {
      LIGHT = false;
      CLEAN_CACHE_MAX = IS_32BIT ? LIMIT_32BIT : NO_LIMIT;
    } else if (*limit <= 0) {
      LIGHT = true;
      CLEAN_CACHE_MAX = 0;
    } else {
      LIGHT = false;  // a full mode with a tighter limit of its own
      CLEAN_CACHE_MAX = *limit;
    }
  }
  _invalidate_clean_cache();
}

int64_t clean_cache_limit() {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE_MAX;
}

int64_t search_memory_bytes() {
  int64_t total;
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    total = ENTRY_BYTES;
  }
  return total + chars_cache_bytes();
}

void bulk_import_begin(Connection&, bool /*aggressive*/) { _invalidate_clean_cache(); }

int build_clean_cache(Connection& conn, const CharMap& cmap, const std::function<void(int, int)>& progress) {
  _invalidate_clean_cache();
  return complete_clean_records(conn, cmap, progress);
}

CleanRecordCounts clean_record_counts(Connection& conn) {
  CleanRecordCounts out;
  Stmt s(conn,
         "SELECT (SELECT COUNT(*) FROM books), (SELECT COUNT(*) FROM book_clean), "
         "(SELECT COUNT(*) FROM book_clean WHERE chars = '')");
  if (s.step()) {
    out.books = s.col_int(0);
    out.records = s.col_int(1);
    out.empty_char_sets = s.col_int(2);
  }
  return out;
}

int64_t clean_record_count(Connection& conn) { return clean_state(conn).records; }

int64_t cleaned_char_total(Connection& conn) {
  int64_t total = 0;
  // A record's text is read only for a book the cache does not hold.
  Stmt s(conn, "SELECT file_id, text FROM book_clean");
  while (s.step()) {
    if (CleanEntryPtr held = cache_lookup(s.col_int(0))) {
      total += held->length;
      continue;
    }
    const bool blob = s.col_is_blob(1);
    total += static_cast<int64_t>(utf8::length(_unpack_clean_view(blob ? s.col_blob(1) : s.col_text(1), blob)));
  }
  return total;
}

}  // namespace quillora
