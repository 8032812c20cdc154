// quillora-cli's search and bench-search commands (see cli_search.h).
#include "cli_search.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <thread>

#include "json_out.h"
#include "quillora/engine.h"

namespace quillora::cli {

namespace {

// A value of a flat JSON object: a string, a number, true/false or null.
struct JsonValue {
  // Says which of the fields below holds the value; the others keep their defaults.
  enum Kind { STRING, NUMBER, BOOL, NUL } kind = NUL;
  std::string str;   // UTF-8
  double num = 0;
  bool flag = false;
};

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so differences are never negative.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The value of option args[i], which must follow it.
const std::string& option_value(const std::vector<std::string>& args, size_t& i) {
  // Moves the caller's index onto the value, so its loop does not read the value as a further
  // argument. The value is taken as it stands, even with a leading "-": "--scope --mode" names a
  // folder "--mode".
  if (i + 1 >= args.size()) throw UsageError(args[i] + " 需要一个值");
  return args[++i];
}

// from_chars skips no blanks and takes no "+", and the end test refuses trailing text, so " 5",
// "+5" and "5x" all fail. Overflow shows in ec. The default max lets callers cast the result to
// int.
int64_t parse_int(const std::string& text, const std::string& option, int64_t min, int64_t max = INT32_MAX) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    throw UsageError(option + " 需要 " + std::to_string(min) + " 到 " + std::to_string(max) + " 之间的整数，而不是「" +
                     text + "」");
  return v;
}

void check_speed(const std::string& speed) {
  if (speed != "auto" && speed != "full" && speed != "light")
    throw UsageError("--speed 只能是 auto、full 或 light，而不是「" + speed + "」");
}

void check_mode(const std::string& mode) {
  if (mode != MODE_PHRASE && mode != MODE_UNORDERED)
    throw UsageError("--mode 只能是 phrase 或 unordered，而不是「" + mode + "」");
}

std::string hit_line(const SearchHit& h) {
  std::string out = "{\"fid\": ";
  out.append(std::to_string(h.fid)).append(", \"name\": ").append(json::quote(h.name));
  out.append(", \"line\": ").append(std::to_string(h.line)).append(", \"text\": ").append(json::quote(h.text));
  out.append(", \"spans\": [");
  for (size_t k = 0; k < h.spans.size(); ++k) {
    const Span& s = h.spans[k];
    out.append(k ? ", [" : "[").append(std::to_string(s.line)).append(", ").append(std::to_string(s.start));
    out.append(", ").append(std::to_string(s.end)).append("]");
  }
  out.append("], \"folder\": ").append(json::quote(h.folder)).append("}\n");
  return out;
}

// ---- query file -----------------------------------------------------------

class FlatReader {
 public:
  // The reader keeps only a view, so the text must outlive it. The cursor i_ only moves forward,
  // so one reader serves for one object.
  explicit FlatReader(std::string_view text) : s_(text) {}

  // Reads one object and requires the text to end after it. A key must follow each comma, so {"q":
  // "a",} is refused. Strings and scalars are the only values, which makes a map of JsonValue
  // enough.
  std::map<std::string, JsonValue> object() {
    std::map<std::string, JsonValue> out;
    skip_ws();
    expect('{');
    skip_ws();
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        skip_ws();
        if (peek() != '"') fail("这里应是带引号的键");
        std::string key = string();
        skip_ws();
        expect(':');
        skip_ws();
        // A repeated key overwrites the earlier value: the last one counts.
        out[key] = value();
        skip_ws();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        expect('}');
        break;
      }
    }
    skip_ws();
    if (i_ != s_.size()) fail("对象之后还有多余内容");
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw Error("JSON 第 " + std::to_string(i_ + 1) + " 字节：" + what);
  }
  // At the end of the text this gives a NUL, which matches none of the characters the grammar asks
  // for, so callers can compare without a bounds check.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void expect(char c) {
    if (peek() != c) fail(std::string("这里应是「") + c + "」");
    ++i_;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Moves the cursor only on a match, so value() can try one word after another. substr shortens
  // itself near the end of the text. "truex" matches here and then fails in object(), which
  // expects a comma or a brace.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // An array or a nested object matches no branch and ends in fail().
  JsonValue value() {
    JsonValue v;
    char c = peek();
    if (c == '"') {
      v.kind = JsonValue::STRING;
      v.str = string();
    } else if (literal("true")) {
      v.kind = JsonValue::BOOL;
      v.flag = true;
    } else if (literal("false")) {
      v.kind = JsonValue::BOOL;
    } else if (literal("null")) {
      v.kind = JsonValue::NUL;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::NUMBER;
      v.num = number();
    } else {
      fail("只接受字符串、数字、true、false 或 null");
    }
    return v;
  }

  // Returns how many digits were passed; 0 tells number() that a required digit is absent.
  size_t digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ - start;
  }

  // Walks the JSON grammar first and converts afterwards, because from_chars alone would also take
  // forms such as "1." or "01". Here a leading 0 stands alone: "01" ends after the 0, and object()
  // then stumbles over the 1.
  double number() {
    size_t start = i_;
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (digits() == 0) {
      fail("数字格式有误");
    }
    if (peek() == '.') {
      ++i_;
      if (digits() == 0) fail("数字格式有误");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (digits() == 0) fail("数字格式有误");
    }
    double v = 0;
    // Converts exactly the bytes just walked, with a decimal point whatever the locale. A value
    // such as 1e999 passes the grammar but comes back as out of range.
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (ec != std::errc() || end != s_.data() + i_) fail("数字超出范围");
    return v;
  }

  unsigned hex4() {
    // This one test covers all four reads in the loop below.
    if (i_ + 4 > s_.size()) fail("\\u 之后应有四位十六进制数");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      // Each digit moves the earlier ones up four bits: "4e2d" grows through 0x4, 0x4e and 0x4e2
      // to 0x4e2d.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else fail("\\u 之后应有四位十六进制数");
    }
    return v;
  }

  // Bytes other than escapes are copied one by one, which carries multi-byte UTF-8 through
  // unchanged. The closing quote is consumed but not returned.
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("字符串没有结束");
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and the
      // control-character test would refuse every non-ASCII text.
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) fail("字符串中有未转义的控制字符");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) fail("字符串没有结束");
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("孤立的低位代理");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) fail("高位代理之后缺少低位代理");
            char32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("高位代理之后缺少低位代理");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: fail(std::string("未知的转义 \\") + e);
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

struct BenchQuery {
  std::string q;
  SearchOptions options;
};

// Absent keys leave the defaults of SearchOptions in place, and keys not asked for are ignored.
BenchQuery to_query(const std::map<std::string, JsonValue>& obj) {
  // Gives null for an absent key and throws for one of the wrong kind, so an explicit JSON null is
  // refused too. The pointer leads into obj and is good only while that map lives.
  auto get = [&](const char* key, JsonValue::Kind kind, const char* kind_name) -> const JsonValue* {
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    if (it->second.kind != kind) throw Error(std::string("「") + key + "」应是" + kind_name);
    return &it->second;
  };
  BenchQuery bq;
  const JsonValue* q = get("q", JsonValue::STRING, "字符串");
  if (!q) throw Error("缺少「q」");
  bq.q = q->str;
  if (const JsonValue* v = get("mode", JsonValue::STRING, "字符串")) {
    if (v->str != MODE_PHRASE && v->str != MODE_UNORDERED) throw Error("「mode」只能是 phrase 或 unordered");
    bq.options.mode = v->str;
  }
  if (const JsonValue* v = get("ordered", JsonValue::BOOL, "true 或 false")) bq.options.ordered = v->flag;
  if (const JsonValue* v = get("span", JsonValue::NUMBER, "数字")) {
    // The range is tested first, since casting a double that does not fit in an int is undefined.
    // Casting there and back then refuses fractions: 2.5 becomes 2, which differs.
    if (v->num < 1 || v->num > 1e9 || v->num != static_cast<double>(static_cast<int>(v->num)))
      throw Error("「span」应是正整数");
    bq.options.max_span = static_cast<int>(v->num);
  }
  if (const JsonValue* v = get("scope", JsonValue::STRING, "字符串")) bq.options.folder = v->str;
  return bq;
}

std::vector<BenchQuery> read_queries(const std::string& path) {
  std::ifstream in(to_path(path), std::ios::binary);
  if (!in) throw Error("无法读取查询文件：" + path);
  std::vector<BenchQuery> out;
  std::string line;
  // Blank lines are counted as well, so the number in a message is the line's place in the file.
  for (int no = 1; std::getline(in, line); ++no) {
    if (no == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // Binary reading leaves the CR of a CR LF file on the line. A line holding just that counts as
    // blank; elsewhere skip_ws() passes over it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      out.push_back(to_query(FlatReader(line).object()));
    } catch (const Error& e) {
      // Adds file and line to errors from both the parser and to_query().
      throw Error(path + " 第 " + std::to_string(no) + " 行：" + e.what());
    }
  }
  if (out.empty()) throw Error("查询文件中没有查询：" + path);
  return out;
}

// ---- figures --------------------------------------------------------------

double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order stays. The list must not be empty: ms_or_null()
  // tests for that, and a query has at least one run.
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // With an even count the two middle values are averaged: 1, 3, 10, 20 gives (3 + 10) / 2 = 6.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ms_or_null(const std::vector<double>& v, bool take_max = false) {
  if (v.empty()) return "null";
  return json::number(take_max ? *std::max_element(v.begin(), v.end()) : median(v));
}

// The largest the process's resident memory has been, in megabytes.
double peak_rss_mb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
#endif
}

// A query that leaves nothing to search once punctuation and spaces are
// gone, or a single character, is refused with the window's words rather
// than answered with no hits, which would read as "not in the library".
void refuse_unsearchable(const CharMap& cmap, const std::string& query) {
  const std::u32string cleaned = clean_phrase_query(cmap, query);
  if (cleaned.empty()) throw Error("请输入要搜索的内容关键词（查询中除标点和空白外没有可检索的字）");
  // The length is in code points. A single character up to U+FFFF is refused, but one beyond it,
  // such as U+20000, may be searched alone. cleaned[0] exists because the empty case has already
  // thrown.
  if (cleaned.size() < 2 && cleaned[0] <= 0xFFFF) throw Error("请输入两个字以上的检索词，避免单字命中过多导致卡顿。");
}

}  // namespace

// The query comes back in positional, and each command checks the number of words itself.
SearchRequest parse_search_args(const std::string& command, const std::vector<std::string>& args,
                                std::vector<std::string>& positional) {
  SearchRequest req;
  SearchOptions& options = req.options;
  for (size_t i = 0; i < args.size(); ++i) {
    // Stays bound to the option's name while option_value() moves i on, so the messages from
    // parse_int() name the option and not its value.
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // Even a lone "-" counts as an option here, so such a query needs "--" before it.
    if (!a.starts_with("-")) {
      positional.push_back(a);
    } else if (a == "--mode") {
      options.mode = option_value(args, i);
      check_mode(options.mode);
    } else if (a == "--any-order") {
      options.ordered = false;
    } else if (a == "--span") {
      options.max_span = static_cast<int>(parse_int(option_value(args, i), a, 1));
    } else if (a == "--scope") {
      options.folder = option_value(args, i);
    } else if (a == "--speed") {
      req.speed = option_value(args, i);
      check_speed(req.speed);
    } else if (a == "--max") {
      options.max_results = parse_int(option_value(args, i), a, 0, INT64_MAX);
    } else {
      throw UsageError(command + " 不认识选项 " + a + "（以 - 开头的查询请放在 -- 之后）");
    }
  }
  return req;
}

// Must run before the search it is meant for. Any word other than "auto" and "light" gets the full
// setting, so check the speed with check_speed() first.
std::string apply_speed(Connection& conn, const std::string& speed) {
  std::string mode = speed;
  if (mode == "auto") mode = gram_index_ready(conn) ? "light" : "full";
  // full: no cache limit; light: nothing cached.
  if (mode == "light") {
    set_clean_cache_limit(0);
  } else {
    set_clean_cache_limit(std::nullopt);
  }
  return mode;
}

int cmd_search(const std::string& db_path, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  const SearchRequest req = parse_search_args("search", args, positional);
  if (positional.size() != 1) throw UsageError("search 需要恰好一个查询");
  const SearchOptions& options = req.options;

  Connection& conn = get_reading_conn(db_path);
  const CharMap cmap = load_charmap(conn);
  // Needs the map but no search, so a refused query costs neither the speed setup nor a scan.
  refuse_unsearchable(cmap, positional[0]);
  apply_speed(conn, req.speed);

  // The time covers search() alone, not loading the map or writing the hits.
  auto t0 = Clock::now();
  SearchResult r = search(conn, cmap, positional[0], options);
  double ms = ms_since(t0);

  std::string out = "{\"total\": " + std::to_string(r.total) + ", \"returned\": " + std::to_string(r.hits.size()) +
                    ", \"ms\": " + json::number(ms) + "}\n";
  for (const SearchHit& h : r.hits) {
    out += hit_line(h);
    // Written out in pieces of about 1 MiB (1 << 20 bytes), so the buffer does not grow with the
    // number of hits. The fwrite after the loop sends the rest.
    if (out.size() >= (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  close_thread_conn(db_path);
  return 0;
}

int cmd_bench_search(const std::string& db_path, const std::vector<std::string>& args) {
  std::string queries_path;
  // Measured in full mode unless asked otherwise: the figures stay
  // comparable whether or not the library has its bigram index.
  std::string speed = "full";
  int repeat = 5;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--queries") {
      queries_path = option_value(args, i);
    } else if (a == "--speed") {
      speed = option_value(args, i);
      check_speed(speed);
    } else if (a == "--repeat") {
      repeat = static_cast<int>(parse_int(option_value(args, i), a, 1));
    } else {
      throw UsageError("bench-search 不认识参数 " + a);
    }
  }
  if (queries_path.empty()) throw UsageError("bench-search 需要 --queries FILE");
  // Read before the library is opened, so a faulty query file fails before the long prewarm.
  const std::vector<BenchQuery> queries = read_queries(queries_path);

  Connection& conn = get_conn(db_path);
  const CharMap cmap = load_charmap(conn);
  // Set ahead of the prewarm, so that it and the measured runs work under the same cache limit.
  apply_speed(conn, speed);

  // The prewarm as the window starts it: its own thread, default settings.
  std::optional<double> chars_ms;
  std::exception_ptr prewarm_error;
  auto t0 = Clock::now();
  std::thread prewarm([&] {
    try {
      // An exception leaving a thread's function would end the process, so it is caught here and
      // rethrown by the main thread after the join. If the callback never runs, chars_ms stays
      // empty and prints as null.
      prewarm_clean_cache(db_path, 2, 0.02, 200, [&] { chars_ms = ms_since(t0); });
    } catch (...) {
      prewarm_error = std::current_exception();
    }
  });
  // The join makes the thread's writes visible here without a lock. prewarm_ms thus includes
  // starting and ending the thread.
  prewarm.join();
  double prewarm_ms = ms_since(t0);
  if (prewarm_error) std::rethrow_exception(prewarm_error);

  std::vector<double> all, phrase, proximity;
  for (const BenchQuery& bq : queries) {
    std::vector<double> runs;
    int64_t total = 0;
    // parse_int() keeps repeat at 1 or more, so runs is never empty for median() and
    // min_element().
    for (int k = 0; k < repeat; ++k) {
      auto t = Clock::now();
      SearchResult r = search(conn, cmap, bq.q, bq.options);
      // Taken while r is still alive, so freeing the hits is not measured.
      runs.push_back(ms_since(t));
      total = r.total;
    }
    double med = median(runs);
    all.push_back(med);
    (bq.options.mode == MODE_PHRASE ? phrase : proximity).push_back(med);
    std::printf("{\"q\": %s, \"mode\": %s, \"total\": %lld, \"median_ms\": %s, \"min_ms\": %s}\n",
                json::quote(bq.q).c_str(), json::quote(bq.options.mode).c_str(), static_cast<long long>(total),
                json::number(med).c_str(), json::number(*std::min_element(runs.begin(), runs.end())).c_str());
    // Flushed per query, so a reader on a pipe sees each result while the next query runs.
    std::fflush(stdout);
  }

  // Memory is read before cleaned_char_total() runs, and the connection is closed only after that
  // last use.
  double rss = peak_rss_mb();
  double mem = static_cast<double>(search_memory_bytes()) / (1024.0 * 1024.0);
  int64_t chars = cleaned_char_total(conn);
  close_thread_conn(db_path);
  // The temporary strings behind the c_str() calls live until the whole printf call is done.
  std::printf(
      "{\"median_ms\": %s, \"prewarm_ms\": %s, \"chars_ms\": %s, \"peak_rss_mb\": %s, \"search_mem_mb\": %s, "
      "\"cleaned_chars\": %lld, \"phrase_median_ms\": %s, \"proximity_median_ms\": %s, \"phrase_max_ms\": %s}\n",
      ms_or_null(all).c_str(), json::number(prewarm_ms).c_str(), chars_ms ? json::number(*chars_ms).c_str() : "null",
      json::number(rss).c_str(), json::number(mem).c_str(), static_cast<long long>(chars),
      ms_or_null(phrase).c_str(), ms_or_null(proximity).c_str(), ms_or_null(phrase, true).c_str());
  return 0;
}

}  // namespace quillora::cli
