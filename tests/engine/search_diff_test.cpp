// Content search against its plain reference: thousands of generated queries
// over generated libraries, every record and the total compared.
//
// The libraries use a small alphabet (variant forms, a character that folds
// to punctuation, a symbol that folds to a letter, characters above U+FFFF,
// digits, ASCII letters and "_") so that phrases and windows match often, in
// nested folders, imported through the real importer, plus the states a
// library reaches over time: a book without a cleaned record, one whose
// character set is empty, one missing a line row, one cleaned under an
// older variant map, one stored as plain text by an old version, a record
// whose book row is gone, a book row without lines or record, empty books.
// Each query runs on warm, cold, light-mode and size-limited caches; part
// way through, books are added and removed behind the caches' back.
//
// On a mismatch the seed, the query, the options, both results and the
// lines of the books involved are printed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "engine_internals.h"
#include "quillora/search.h"
#include "search_reference.h"
#include "test_library.h"
#include "test_util.h"

using namespace quillora;
using test::describe;

namespace {

struct Alphabet {
  std::vector<std::string> words;  // word characters, most frequent first
  std::vector<std::string> punct;  // stripped by cleaning
  std::vector<std::string> map_rows;
  std::vector<std::string> old_map_rows;  // the map an older import used
};

// Folds: 萬→万, 國/国→囯, 後→后, 丶→、(gone when stripped), 〃→Z (kept),
// 𠀁→𠀀 (above U+FFFF).
Alphabet main_alphabet() {
  return {{"天", "地", "山", "水", "石", "之", "万", "萬", "国", "國", "囯", "后", "後", "丶", "〃", "𠀀", "𠀁", "1", "2",
           "a", "Z", "_"},
          {"，", "。", "！", " ", "\u3000", "、", "\uFE0F", "——", "+", "＋"},
          {"万萬", "囯国國", "后後", "、丶", "Z〃", "𠀀𠀁"},
          // The older map dropped 天 (folded to "!") and kept full-width
          // commas as letters (folded to "A"); it had no 万/萬 group.
          {"!天", "A，", "囯国國", "𠀀𠀁"}};
}

// Folder names include characters that are wildcards in SQL patterns and
// names that differ only in letter case: a scope matches exactly.
const std::vector<std::string> FOLDERS = {"",    "",     "史部", "史部/正史", "史部外编", "子部", "子部/儒家",
                                          "a_b", "axb",  "Ab",   "ab/c",     "50%",     "500",  "史*"};
const std::vector<std::string> SCOPES = {"史部", "史部/正史", "史部外编", "子部", "史", "子部/儒", "无此部",
                                         "a_b",  "Ab",        "ab",       "50%",  "5",  "史*",    "史?"};

// The main alphabet with 600 more characters behind it: texts long enough
// to span many filter segments, with pairs rare enough that the filters
// tell segments apart.
Alphabet long_alphabet() {
  Alphabet ab = main_alphabet();
  for (char32_t c = 0x5000; c < 0x5000 + 600; ++c) ab.words.push_back(utf8::from_u32(std::u32string(1, c)));
  return ab;
}

struct Gen {
  std::mt19937 rng;
  const Alphabet& ab;
  bool long_books = false;  // hundreds of lines per book, spans up to a thousand characters

  Gen(uint32_t seed, const Alphabet& a) : rng(seed), ab(a) {}

  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(range(0, static_cast<int>(v.size()) - 1))];
  }

  // Word characters skewed towards the front of the alphabet.
  const std::string& word() {
    size_t n = ab.words.size();
    size_t k = std::min(static_cast<size_t>(range(0, static_cast<int>(n) - 1)),
                        static_cast<size_t>(range(0, static_cast<int>(n) - 1)));
    return ab.words[k];
  }

  std::string line() {
    if (chance(0.08)) return "";
    const bool punct_only = chance(0.06);
    std::string s;
    int len = range(1, 12);
    for (int k = 0; k < len; ++k) s += (punct_only || chance(0.25)) ? pick(ab.punct) : word();
    return s;
  }

  std::vector<std::string> lines(bool small) {
    int n = chance(0.1) ? 0 : (small || chance(0.3)) ? range(1, 3) : long_books ? range(200, 900) : range(4, 40);
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) out.push_back(line());
    return out;
  }
};

enum class Quirk { None, NoRecord, EmptyChars, MissingLine, OldMap, PlainText, Orphan };

struct BookInfo {
  int64_t fid;
  std::vector<std::string> lines;
  Quirk quirk = Quirk::None;
};

// One generated library in its own directory.
struct DiffLibrary {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& conn = get_conn(db);
  CharMap cmap;
  CharMap old_map;
  std::vector<BookInfo> books;
  int files = 0;

  // nbooks books; small ones hold at most three lines.
  DiffLibrary(Gen& g, int nbooks, bool small) {
    _invalidate_clean_cache();
    for (size_t k = 0; k < g.ab.map_rows.size(); ++k)
      conn.prepare("INSERT INTO norm_map (gid, chars) VALUES (?, ?)")
          .bind(1, static_cast<int64_t>(k + 1))
          .bind(2, g.ab.map_rows[k])
          .run();
    conn.commit();
    cmap = load_charmap(conn);
    old_map = CharMap::from_rows(g.ab.old_map_rows);

    const int n = nbooks;
    std::vector<Quirk> quirks = {Quirk::NoRecord, Quirk::EmptyChars, Quirk::MissingLine,
                                     Quirk::OldMap,   Quirk::PlainText,  Quirk::Orphan};
    std::shuffle(quirks.begin(), quirks.end(), g.rng);
    quirks.resize(static_cast<size_t>(g.range(2, static_cast<int>(quirks.size()))));
    quirks.resize(static_cast<size_t>(n), Quirk::None);
    std::shuffle(quirks.begin(), quirks.end(), g.rng);
    for (int k = 0; k < n; ++k) add(g, quirks[static_cast<size_t>(k)], small);

    // A book row with neither lines nor record. It holds the largest id, so
    // that no later import takes over the id of the orphaned record below.
    conn.prepare("INSERT INTO books (path, name, folder) VALUES (?, ?, ?)")
        .bind(1, dir.file("gone.txt"))
        .bind(2, "gone.txt")
        .bind(3, g.pick(FOLDERS))
        .run();
    for (const BookInfo& b : books)
      if (b.quirk == Quirk::Orphan) conn.prepare("DELETE FROM books WHERE id=?").bind(1, b.fid).run();
    conn.commit();
  }

  ~DiffLibrary() {
    _invalidate_clean_cache();
    close_thread_conn(db);
  }

  void add(Gen& g, Quirk quirk, bool small = false) {
    BookInfo b;
    b.lines = g.lines(small);
    if (quirk == Quirk::MissingLine && b.lines.size() < 2) b.lines = {g.line() + "天地", g.line(), "山" + g.line()};
    b.quirk = quirk;
    std::string bytes;
    for (size_t l = 0; l < b.lines.size(); ++l) bytes += (l ? "\n" : "") + b.lines[l];
    const std::string path = dir.file("src/" + std::to_string(files++) + "/书" + std::to_string(g.range(0, 5)) + ".txt");
    test::write_file(path, bytes);
    b.fid = import_file(conn, quirk == Quirk::OldMap ? old_map : cmap, path, g.pick(FOLDERS)).id;
    switch (quirk) {
      case Quirk::NoRecord:
        conn.prepare("DELETE FROM book_clean WHERE file_id=?").bind(1, b.fid).run();
        break;
      case Quirk::EmptyChars:
        conn.prepare("UPDATE book_clean SET chars='' WHERE file_id=?").bind(1, b.fid).run();
        break;
      case Quirk::MissingLine:
        conn.prepare("DELETE FROM lines WHERE file_id=? AND line_no=?")
            .bind(1, b.fid)
            .bind(2, static_cast<int64_t>(g.range(0, static_cast<int>(b.lines.size()) - 1)))
            .run();
        break;
      case Quirk::PlainText: {
        std::string plain;
        {
          Stmt s(conn, "SELECT text FROM book_clean WHERE file_id=?");
          s.bind(1, b.fid);
          if (s.step()) plain = _unpack_clean(s.col_blob(0), true);
        }
        conn.prepare("UPDATE book_clean SET text=? WHERE file_id=?").bind(1, plain).bind(2, b.fid).run();
        break;
      }
      case Quirk::None:
      case Quirk::Orphan:  // its book row goes once all books are in
      case Quirk::OldMap:
        break;
    }
    conn.commit();
    books.push_back(std::move(b));
  }

  // Removes a book's rows, as another connection would, without touching
  // the caches.
  void remove_behind(size_t k) {
    const int64_t fid = books[k].fid;
    conn.prepare("DELETE FROM books WHERE id=?").bind(1, fid).run();
    conn.prepare("DELETE FROM lines WHERE file_id=?").bind(1, fid).run();
    conn.prepare("DELETE FROM book_clean WHERE file_id=?").bind(1, fid).run();
    conn.commit();
    books.erase(books.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // The texts queries are drawn from: each book cleaned now, and its record
  // as stored.
  std::vector<std::u32string> sources() {
    std::vector<std::u32string> out;
    test::ref::Db rdb(conn);
    for (const auto& b : books) {
      std::u32string t;
      for (const auto& l : b.lines) t += test::ref::clean(cmap, utf8::to_u32(l));
      if (!t.empty()) out.push_back(std::move(t));
      if (auto rec = rdb.record(b.fid); rec && !rec->text.empty()) out.push_back(rec->text);
    }
    return out;
  }

  std::string dump(int64_t fid) {
    std::ostringstream o;
    o << "  book " << fid << ":";
    Stmt s(conn, "SELECT line_no, text FROM lines WHERE file_id=? ORDER BY line_no");
    s.bind(1, fid);
    while (s.step()) o << "\n    " << s.col_int(0) << ": \"" << s.col_text(1) << "\"";
    test::ref::Db rdb(conn);
    if (auto rec = rdb.record(fid)) {
      o << "\n    record \"" << utf8::from_u32(rec->text) << "\" offsets";
      for (int32_t x : rec->offsets) o << " " << x;
    } else {
      o << "\n    no record";
    }
    return o.str();
  }
};

struct Query {
  std::string text;
  SearchOptions opt;
};

std::string show(const Query& q) {
  std::ostringstream o;
  o << "query \"" << q.text << "\" mode " << q.opt.mode << " folder \"" << q.opt.folder << "\" max_results "
    << q.opt.max_results << " max_span " << q.opt.max_span << " ordered " << q.opt.ordered << " max_term_len "
    << q.opt.max_term_len << " crossline " << q.opt.crossline;
  return o.str();
}

struct QueryGen {
  Gen& g;
  std::vector<std::u32string> texts;
  std::map<char32_t, std::vector<char32_t>> members;  // representative -> its group

  QueryGen(Gen& gen, std::vector<std::u32string> sources) : g(gen), texts(std::move(sources)) {
    for (const auto& row : g.ab.map_rows) {
      std::u32string m = utf8::to_u32(row);
      members[m[0]] = std::vector<char32_t>(m.begin(), m.end());
    }
  }

  // A character written in any of its forms.
  std::string form(char32_t c) {
    auto it = members.find(c);
    if (it != members.end() && g.chance(0.6)) c = g.pick(it->second);
    std::string s;
    utf8::append(s, c);
    return s;
  }

  // A cleaned stretch written back as a user might type it.
  std::string render(std::u32string_view s, bool spaces) {
    static const std::vector<std::string> inner = {"，", "。", "！", "、", "＋", "\uFE0F"};
    static const std::vector<std::string> blank = {" ", "\u3000", "\n", "\t"};
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
      if (k && g.chance(0.12)) out += (spaces && g.chance(0.5)) ? g.pick(blank) : g.pick(inner);
      out += form(s[k]);
    }
    return out;
  }

  std::u32string piece(int len) {
    if (texts.empty() || g.chance(0.15)) {
      std::u32string r;
      for (int k = 0; k < len; ++k) r += utf8::to_u32(g.word());
      return r;
    }
    const std::u32string& t = g.pick(texts);
    int n = static_cast<int>(t.size());
    len = std::min(len, n);
    int p = g.range(0, n - len);
    return t.substr(static_cast<size_t>(p), static_cast<size_t>(len));
  }

  Query next() {
    Query q;
    SearchOptions& o = q.opt;
    if (g.chance(0.25)) o.folder = g.pick(SCOPES);
    int r = g.range(0, 99);
    o.max_results = r < 60 ? 100000 : r < 75 ? 1 : r < 90 ? 3 : r < 95 ? 2 : 0;
    if (g.chance(0.08)) o.max_term_len = g.range(1, 6);
    if (g.chance(0.02)) o.crossline = false;

    if (g.chance(0.55)) {
      o.mode = MODE_PHRASE;
      int k = g.range(0, 99);
      if (k < 3) {
        q.text = g.pick(std::vector<std::string>{"", "，。 ！", "　", "天", "𠀁", "、丶"});
      } else if (k < 6 && !texts.empty()) {
        const std::u32string& t = g.pick(texts);  // long: cut to max_term_len
        q.text = render(t.substr(0, std::min<size_t>(t.size(), 130)), true);
      } else {
        q.text = render(piece(g.chance(0.1) ? 1 : g.range(2, 8)), true);
      }
    } else {
      o.mode = MODE_UNORDERED;
      o.ordered = g.chance(0.5);
      o.max_span = g.long_books && g.chance(0.4) ? g.range(100, 1100) : g.range(1, 30);
      static const std::vector<std::string> seps = {" ", "+", "\u3000", " + ", "++", "\t", "  ", "+\u3000+"};
      // Terms taken near each other in one text, so that windows exist.
      std::vector<std::u32string> terms;
      int nterms = g.range(1, 3);
      if (!texts.empty() && g.chance(0.8)) {
        const std::u32string& t = g.pick(texts);
        int n = static_cast<int>(t.size());
        int base = g.range(0, n - 1);
        for (int k = 0; k < nterms; ++k) {
          int p = std::clamp(base + g.range(-8, 12), 0, n - 1);
          int len = std::min(g.range(1, 3), n - p);
          terms.push_back(t.substr(static_cast<size_t>(p), static_cast<size_t>(len)));
        }
      } else {
        for (int k = 0; k < nterms; ++k) terms.push_back(piece(g.range(1, 2)));
      }
      if (g.chance(0.1)) terms.push_back(terms[0]);  // repeated, maybe in another form
      if (g.chance(0.1)) std::shuffle(terms.begin(), terms.end(), g.rng);
      if (g.chance(0.2)) q.text += g.pick(std::vector<std::string>{" ", "\u3000", "+", " + "});
      for (size_t k = 0; k < terms.size(); ++k) {
        if (k) q.text += g.pick(seps);
        q.text += render(terms[k], false);
      }
      if (g.chance(0.2)) q.text += g.pick(std::vector<std::string>{" ", "\u3000", "+"});
    }
    return q;
  }
};

bool same(const SearchResult& a, const SearchResult& b) { return a.total == b.total && a.hits == b.hits; }

struct Runner {
  int failures = 0;
  int compared = 0;
  int with_hits = 0;

  // Runs one query under every cache state and compares each answer with
  // the reference.
  void check(DiffLibrary& lib, const Query& q, uint32_t seed, int index) {
    const SearchResult want = test::reference_search(lib.conn, lib.cmap, q.text, q.opt);
    if (want.total > 0) ++with_hits;
    struct Step {
      const char* name;
      std::function<void()> before;
    };
    // Every fourth query runs under a cache too small for most books
    // instead of a second time on the warm cache.
    const Step steps[] = {
        {"warm", [] {}},
        index % 4 == 3 ? Step{"limited", [] { set_clean_cache_limit(600); }} : Step{"again", [] {}},
        {"light", [] { set_clean_cache_limit(0); }},
        {"cold", [] { set_clean_cache_limit(std::nullopt); }},
    };
    for (const Step& st : steps) {
      st.before();
      SearchResult got;
      std::string error;
      try {
        got = search(lib.conn, lib.cmap, q.text, q.opt);
      } catch (const std::exception& e) {
        error = e.what();
      }
      ++compared;
      if (error.empty() && same(got, want)) continue;
      if (++failures > 10) continue;
      std::set<int64_t> fids;
      for (const auto& h : got.hits) fids.insert(h.fid);
      for (const auto& h : want.hits) fids.insert(h.fid);
      std::ostringstream o;
      o << "seed " << seed << " query #" << index << " (" << st.name << " cache)\n" << show(q) << "\n";
      if (!error.empty()) o << "search raised: " << error << "\n";
      o << "search:    " << describe(got) << "\nreference: " << describe(want) << "\n";
      for (int64_t f : fids) o << lib.dump(f) << "\n";
      ADD_FAILURE() << o.str();
    }
  }
};

// A prewarm of the caches running again and again on its own thread, as
// after start-up or an import, until the object dies.
class BackgroundPrewarm {
 public:
  explicit BackgroundPrewarm(std::string db)
      : thread_([this, db = std::move(db)] {
          while (!stop_) prewarm_clean_cache(db, 2, 0.0, 50);
        }) {}
  ~BackgroundPrewarm() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  test::JoinedThread thread_;
};

void run_seed(uint32_t seed, const Alphabet& ab, int queries, Runner& runner, int nbooks = 0, bool small = false,
              bool prewarm = false, bool long_books = false) {
  Gen g(seed, ab);
  g.long_books = long_books;
  set_clean_cache_limit(std::nullopt);
  DiffLibrary lib(g, nbooks ? nbooks : g.range(10, 18), small);
  QueryGen qg(g, lib.sources());
  std::optional<BackgroundPrewarm> background;
  if (prewarm) background.emplace(lib.db);
  for (int i = 0; i < queries; ++i) {
    if (i == queries / 2 && lib.books.size() > 1) {
      lib.remove_behind(static_cast<size_t>(g.range(0, static_cast<int>(lib.books.size()) - 1)));
      qg.texts = lib.sources();
    }
    if (i == 3 * queries / 4) {
      lib.add(g, Quirk::None);
      qg.texts = lib.sources();
    }
    if (i % 11 == 0) _invalidate_clean_cache();
    runner.check(lib, qg.next(), seed, i);
  }
  background.reset();
  set_clean_cache_limit(std::nullopt);
}

}  // namespace

TEST(SearchDiff, MatchesReferenceOnGeneratedLibraries) {
  const Alphabet ab = main_alphabet();
  Runner runner;
  for (uint32_t seed : {11u, 23u, 37u, 41u, 59u, 61u, 73u, 89u}) run_seed(seed, ab, 320, runner);
  EXPECT_EQ(runner.failures, 0);
  // A generator that stopped producing hits would make the comparison idle.
  EXPECT_GT(runner.with_hits, runner.compared / 4 / 3);
}

// Long books: hits and windows in any filter segment and across their
// boundaries, spans reaching over several segments.
TEST(SearchDiff, MatchesReferenceOnLongBooks) {
  const Alphabet ab = long_alphabet();
  Runner runner;
  for (uint32_t seed : {5u, 17u, 29u}) run_seed(seed, ab, 160, runner, 0, false, false, true);
  EXPECT_EQ(runner.failures, 0);
  EXPECT_GT(runner.with_hits, runner.compared / 4 / 3);
}

// More candidates than one read-ahead group of the search holds, so that
// hits, the cap and the order run across group boundaries.
TEST(SearchDiff, MatchesReferenceOnALargerLibrary) {
  const Alphabet ab = main_alphabet();
  // The helper threads woken at once, and woken after the first block (which
  // the searching thread takes alone): the blocks are shared either way.
  for (int64_t alone_us : {int64_t{0}, int64_t{1}}) {
    test::Lowered<int64_t> handoff(SEARCH_HANDOFF_US, alone_us);
    Runner runner;
    run_seed(101u, ab, 100, runner, 700, true);
    EXPECT_EQ(runner.failures, 0) << alone_us;
    EXPECT_GT(runner.with_hits, runner.compared / 4 / 3);
  }
}

// The prewarm fills and empties the caches while searches run; the answers
// must not change.
TEST(SearchDiff, MatchesReferenceWhilePrewarming) {
  const Alphabet ab = main_alphabet();
  Runner runner;
  run_seed(131u, ab, 200, runner, 0, false, true);
  run_seed(137u, ab, 40, runner, 600, true, true);
  EXPECT_EQ(runner.failures, 0);
  EXPECT_GT(runner.with_hits, runner.compared / 4 / 3);
}

// Characters that find no compact code: once the code table is full, books
// holding new characters are kept in their wide form, next to books that
// still have compact texts.
TEST(SearchDiff, MatchesReferenceWithWideTexts) {
  const std::vector<std::string> known = {"甲", "乙", "丙", "台", "臺", "1"};
  for (const auto& c : known) char_code(utf8::to_u32(c)[0]);
  for (char32_t cp = 0xF0000; cp <= 0x10FFFD && char_code(cp) != NO_CODE; ++cp) {
  }
  ASSERT_EQ(char_code(U'丁'), NO_CODE);
  const Alphabet ab{{"甲", "乙", "丙", "台", "臺", "丁", "戊", "己", "颱", "𠂇", "1"},
                    {"，", "。", " ", "\u3000"},
                    {"台臺颱", "戊己"},
                    {"台臺"}};
  Runner runner;
  for (uint32_t seed : {5u, 17u}) run_seed(seed, ab, 200, runner);
  EXPECT_EQ(runner.failures, 0);
  EXPECT_GT(runner.with_hits, runner.compared / 4 / 3);
}
