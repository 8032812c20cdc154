// The character-set map: looking candidates up, and building the map.
//
// Locking: CHARS_LOCK guards loading and clearing the character-set map,
// which is replaced whole and never changed in place.
#include "cleaned/chars_map.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cleaned/cache_generation.h"
#include "cleaned/char_codes.h"
#include "quillora/error.h"
#include "quillora/utf8.h"

namespace quillora {

std::vector<uint32_t> CharsMap::candidates(const std::vector<char32_t>& chars) const {
  std::vector<const Row*> need;
  bool absent = false;
  for (char32_t c : chars) {
    auto it = rows.find(c);
    if (it == rows.end()) {
      absent = true;  // no known set holds it
      break;
    }
    need.push_back(&it->second);
  }
  std::vector<uint32_t> found;
  if (!absent) {
    if (need.empty()) {
      found.resize(ids.size());
      for (uint32_t p = 0; p < found.size(); ++p) found[p] = p;
    } else {
      std::sort(need.begin(), need.end(), [](const Row* a, const Row* b) { return a->count < b->count; });
      const Row& first = *need[0];
      if (first.dense) {
        for (size_t w = 0; w < words_per_row; ++w)
          for (uint64_t word = bits[first.start + w]; word; word &= word - 1)
            found.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
      } else {
        found.assign(lists.begin() + static_cast<long>(first.start),
                     lists.begin() + static_cast<long>(first.start + first.count));
      }
      for (size_t r = 1; r < need.size() && !found.empty(); ++r) {
        const Row& row = *need[r];
        auto holds = [&](uint32_t p) {
          if (row.dense) return (bits[row.start + p / 64] >> (p % 64) & 1) != 0;
          auto b = lists.begin() + static_cast<long>(row.start);
          return std::binary_search(b, b + row.count, p);
        };
        found.erase(std::remove_if(found.begin(), found.end(), [&](uint32_t p) { return !holds(p); }), found.end());
      }
    }
  }
  std::vector<uint32_t> out;
  out.reserve(found.size() + unknown.size());
  std::merge(found.begin(), found.end(), unknown.begin(), unknown.end(), std::back_inserter(out));
  return out;
}

int64_t CharsMap::bytes() const {
  return static_cast<int64_t>(ids.capacity() * 8 + unknown.capacity() * 4 + bits.capacity() * 8 +
                              lists.capacity() * 4 + rows.size() * (sizeof(Row) + sizeof(char32_t) + 2 * sizeof(void*)) +
                              rows.bucket_count() * sizeof(void*));
}

namespace {

std::mutex CHARS_LOCK;
CharsMapPtr CHARS_CACHE = std::make_shared<CharsMap>();  // read and replaced under CHARS_LOCK
// Why the last load of the character sets failed (under CHARS_LOCK): the
// map is then empty, and a search must not take that for a library
// without books.
std::exception_ptr CHARS_LOAD_ERROR;
int64_t CHARS_BYTES = 0;

// The character sets of the books with ids in (after, upto], gathered by
// code (characters without a code, once the table is full, by code point),
// positions counted from 0 within the part.
struct CharsPart {
  std::vector<int64_t> ids;
  std::vector<uint32_t> unknown;   // positions whose set is empty
  std::vector<Code> codes;         // every book's codes, book after book
  std::vector<uint32_t> ends;      // where each position's codes end
  std::vector<uint32_t> per_code;  // books holding each code
  std::unordered_map<char32_t, std::vector<uint32_t>> by_char;
};

void gather_chars(Connection& conn, int64_t after, int64_t upto, CharsPart& out) {
  constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> last_pos;  // the last position that held each code
  Stmt s(conn, "SELECT file_id, chars FROM book_clean WHERE file_id > ? AND file_id <= ? ORDER BY file_id");
  s.bind(1, after).bind(2, upto);
  while (s.step()) {
    const uint32_t pos = static_cast<uint32_t>(out.ids.size());
    out.ids.push_back(s.col_int(0));
    std::string_view chars = s.col_text(1);
    if (chars.empty()) out.unknown.push_back(pos);
    for (size_t i = 0; i < chars.size();) {
      char32_t cp = utf8::next(chars, i);
      Code c = char_code(cp);
      if (c == NO_CODE) {
        auto& list = out.by_char[cp];
        if (list.empty() || list.back() != pos) list.push_back(pos);
        continue;
      }
      // A set may repeat a character: each code once per book.
      if (c >= out.per_code.size()) {
        out.per_code.resize(static_cast<size_t>(c) + 1024, 0);
        last_pos.resize(out.per_code.size(), NONE);
      }
      if (last_pos[c] == pos) continue;
      last_pos[c] = pos;
      ++out.per_code[c];
      out.codes.push_back(c);
    }
    out.ends.push_back(static_cast<uint32_t>(out.codes.size()));
  }
}

// Rebuilds the map and puts it in force; the caller holds CHARS_LOCK.
void reload_chars_locked(Connection& conn) {
  auto map = std::make_shared<CharsMap>();
  map->generation = GENERATION.load();
  try {
    map->state = clean_state(conn);
    // The books are read in two halves of the id range at once, the second
    // on a thread of its own with its own connection, when the library is
    // large enough to be worth it; each book's characters are then sorted
    // into one list per code in a single pass, book order kept, so that no
    // list grows a piece at a time.
    constexpr int64_t LOWEST = std::numeric_limits<int64_t>::min(), HIGHEST = std::numeric_limits<int64_t>::max();
    int64_t lo = 0, hi = 0;
    if (clean_record_count(conn) >= 400 && std::thread::hardware_concurrency() > 1) {
      Stmt range(conn, "SELECT MIN(file_id), MAX(file_id) FROM book_clean");
      if (range.step() && !range.col_is_null(0)) {
        lo = range.col_int(0);
        hi = range.col_int(1);
      }
    }
    std::vector<CharsPart> parts(hi > lo ? 2 : 1);
    if (parts.size() == 2) {
      const int64_t mid = lo + (hi - lo) / 2;
      std::optional<std::string> path = _conn_db_path(conn);
      std::exception_ptr failed;
      std::thread second([&] {
        try {
          if (!path) throw DbError("没有数据库文件", SQLITE_MISUSE);
          gather_chars(get_conn(*path), mid, HIGHEST, parts[1]);
          close_thread_conn(*path);
        } catch (...) {
          failed = std::current_exception();
        }
      });
      try {
        gather_chars(conn, LOWEST, mid, parts[0]);
      } catch (...) {
        second.join();
        throw;
      }
      second.join();
      if (failed) std::rethrow_exception(failed);
    } else {
      gather_chars(conn, LOWEST, HIGHEST, parts[0]);
    }

    // One list per code: the parts one after the other, their positions
    // moved along by the books of the parts before.
    std::vector<uint32_t> per_code;
    std::unordered_map<char32_t, std::vector<uint32_t>> by_char;
    {
      uint32_t base = 0;
      for (const CharsPart& part : parts) {
        if (part.per_code.size() > per_code.size()) per_code.resize(part.per_code.size(), 0);
        for (size_t c = 0; c < part.per_code.size(); ++c) per_code[c] += part.per_code[c];
        for (int64_t id : part.ids) map->ids.push_back(id);
        for (uint32_t p : part.unknown) map->unknown.push_back(base + p);
        for (const auto& [cp, list] : part.by_char)
          for (uint32_t p : list) by_char[cp].push_back(base + p);
        base += static_cast<uint32_t>(part.ids.size());
      }
    }
    Stmt rest(conn, "SELECT id FROM books WHERE id NOT IN (SELECT file_id FROM book_clean) ORDER BY id");
    while (rest.step()) {
      map->unknown.push_back(static_cast<uint32_t>(map->ids.size()));
      map->ids.push_back(rest.col_int(0));
    }
    std::vector<size_t> start(per_code.size() + 1, 0);
    for (size_t c = 0; c < per_code.size(); ++c) start[c + 1] = start[c] + per_code[c];
    std::vector<uint32_t> all(start.back());
    {
      std::vector<size_t> at(start.begin(), start.end() - 1);
      uint32_t base = 0;
      for (CharsPart& part : parts) {
        size_t k = 0;
        for (uint32_t pos = 0; pos < part.ends.size(); ++pos)
          for (; k < part.ends[pos]; ++k) all[at[part.codes[k]]++] = base + pos;
        base += static_cast<uint32_t>(part.ids.size());
        std::vector<Code>().swap(part.codes);
      }
    }

    const size_t n = map->ids.size();
    map->words_per_row = (n + 63) / 64;
    map->rows.reserve(by_char.size() + per_code.size());
    auto add_row = [&](char32_t cp, const uint32_t* list, size_t count) {
      CharsMap::Row row{static_cast<uint32_t>(count), count * 32 >= n, 0};
      if (row.dense) {
        row.start = map->bits.size();
        map->bits.resize(map->bits.size() + map->words_per_row, 0);
        for (size_t k = 0; k < count; ++k) map->bits[row.start + list[k] / 64] |= uint64_t{1} << (list[k] % 64);
      } else {
        row.start = map->lists.size();
        map->lists.insert(map->lists.end(), list, list + count);
      }
      map->rows.emplace(cp, row);
    };
    for (size_t c = 0; c < per_code.size(); ++c)
      if (per_code[c]) add_row(code_char(static_cast<Code>(c)), all.data() + start[c], per_code[c]);
    for (const auto& [cp, list] : by_char) add_row(cp, list.data(), list.size());
    map->bits.shrink_to_fit();
    map->lists.shrink_to_fit();
    CHARS_LOAD_ERROR = nullptr;
  } catch (const DbError&) {
    map = std::make_shared<CharsMap>();
    CHARS_LOAD_ERROR = std::current_exception();
  }
  CHARS_BYTES = map->bytes();
  CHARS_CACHE = std::move(map);
}

}  // namespace

void _reload_chars_cache(Connection& conn) {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  reload_chars_locked(conn);
}

CharsMapPtr _ensure_chars_cache(Connection& conn) {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  bool stale = CHARS_CACHE->empty() || CHARS_CACHE->generation != GENERATION.load();
  if (!stale) {
    try {
      stale = CHARS_CACHE->state != clean_state(conn);
    } catch (const DbError&) {
      // Silent: the map is kept; the search reads the records next and
      // meets the failure there.
    }
  }
  if (stale) {
    reload_chars_locked(conn);
    // A damaged library ends the search with the database's message.
    if (CHARS_LOAD_ERROR) std::rethrow_exception(CHARS_LOAD_ERROR);
  }
  return CHARS_CACHE;
}

void _clear_chars_cache() {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  CHARS_CACHE = std::make_shared<CharsMap>();
  CHARS_BYTES = 0;
}

int64_t chars_cache_bytes() {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  return CHARS_BYTES;
}

}  // namespace quillora
