// Variant-character map: table-file parsing, grouping, storage, CharMap and
// punctuation stripping.
#include "varmap/variant_map.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <unordered_map>

#include "quillora/error.h"
#include "quillora/paths.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "text/decode.h"

namespace quillora {

namespace {

// Line boundaries of a table file: LF, CR (CR LF is one boundary, which the
// skipping of empty lines makes equivalent), VT, FF, FS, GS, RS, NEL, LS, PS.
bool is_line_boundary(char32_t c) {
  switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

bool is_table_space(char32_t c) { return is_space(c); }

constexpr char32_t BU = 0x90E8;  // "部": lines naming a radical are headings

}  // namespace

// ---------------------------------------------------------------------------
// CharMap

CharMap::CharMap() : bmp_(0x10000) { std::iota(bmp_.begin(), bmp_.end(), char32_t{0}); }

// Delegating to CharMap() first makes each BMP character map to itself before rows are added. The
// order by gid matters where a character is in two rows: the later row wins.
CharMap::CharMap(Connection& conn) : CharMap() {
  Stmt s(conn, "SELECT chars FROM norm_map ORDER BY gid");
  while (s.step()) add_row(s.col_text(0));
}

CharMap CharMap::from_rows(const std::vector<std::string>& rows) {
  CharMap m;
  for (const auto& r : rows) m.add_row(r);
  return m;
}

// The first character of a row stands for the group and each later one maps to it; it gets no
// entry itself. The row "abc" sets b to a and c to a and adds 2 to entries_.
void CharMap::add_row(std::string_view chars) {
  std::u32string members = utf8::to_u32(chars);
  if (members.empty()) return;
  char32_t rep = members[0];
  for (size_t i = 1; i < members.size(); ++i) {
    char32_t c = members[i];
    if (c < 0x10000) {
      // Counts a character only while it still maps to itself, so a later row that remaps it does
      // not count it twice.
      if (bmp_[c] == c) ++entries_;
      bmp_[c] = rep;
    } else {
      // second is true only for a new key, which keeps the count to distinct characters here too.
      if (astral_.insert_or_assign(c, rep).second) ++entries_;
    }
  }
}

std::string CharMap::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) utf8::append(out, map(utf8::next(text, i)));
  return out;
}

// Appends to out without clearing it and returns the number of characters added, not bytes. The
// word test looks at the mapped character, so what the map yields decides whether it is kept.
size_t CharMap::clean_append(std::string_view text, std::string& out) const {
  size_t n = 0;
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII maps only if the table put it in a group; test like any other.
      char32_t m = bmp_[b];
      ++i;
      if (is_word_char(m)) {
        utf8::append(out, m);
        ++n;
      }
      continue;
    }
    char32_t m = map(utf8::next(text, i));
    if (is_word_char(m)) {
      utf8::append(out, m);
      ++n;
    }
  }
  return n;
}

// Unlike clean_append, this maps nothing: the characters kept are copied byte for byte.
std::string _strip_punct(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8::next(text, i);
    if (is_word_char(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Table files and groups

std::vector<TablePair> parse_table(std::string_view text) {
  std::vector<TablePair> pairs;
  std::u32string all = utf8::to_u32(text);
  size_t i = 0;
  std::vector<std::u32string_view> fields;
  // The bound includes all.size(), so empty text, or text ending in a line break, takes one last
  // pass over an empty line, which gives no fields; the break below then ends the loop.
  while (i <= all.size()) {
    size_t end = i;
    while (end < all.size() && !is_line_boundary(all[end])) ++end;
    std::u32string_view line(all.data() + i, end - i);

    fields.clear();
    size_t p = 0;
    while (p < line.size()) {
      while (p < line.size() && is_table_space(line[p])) ++p;
      size_t q = p;
      while (q < line.size() && !is_table_space(line[q])) ++q;
      if (q > p) fields.push_back(line.substr(p, q - p));
      p = q;
    }
    // Only lines of exactly two fields count, the first a single character: "a bc" gives head a
    // with variants b and c, while "ab c" and "a b c" are passed over.
    if (fields.size() == 2 && fields[0].size() == 1 && fields[1].find(BU) == std::u32string_view::npos)
      pairs.push_back(TablePair{fields[0][0], std::u32string(fields[1])});

    if (end >= all.size()) break;
    i = end + 1;
  }
  return pairs;
}

// Joins characters linked directly or through others, using a union-find over node numbers. The
// pairs a-b and c-b give one group of a, b and c, because b is already under a when c is linked to
// it. Groups come out in the order their first character was met, and so do the characters in
// each.
std::vector<std::vector<char32_t>> _find_groups(const std::vector<TablePair>& pairs) {
  std::unordered_map<char32_t, size_t> index;  // character -> node
  std::vector<char32_t> chars;                 // node -> character, in order met
  std::vector<size_t> parent;

  auto node_of = [&](char32_t c) {
    auto [it, inserted] = index.try_emplace(c, chars.size());
    if (inserted) {
      chars.push_back(c);
      parent.push_back(parent.size());
    }
    return it->second;
  };
  auto find = [&](size_t x) {
    size_t root = x;
    while (parent[root] != root) root = parent[root];
    // Points each node on the path straight at the root, so later lookups are short.
    while (parent[x] != root) {
      size_t next = parent[x];
      parent[x] = root;
      x = next;
    }
    return root;
  };

  for (const auto& pr : pairs) {
    size_t head = node_of(pr.head);
    // Registers the variants before linking them: index[v] below would otherwise insert a missing
    // character as node 0 and join it to the wrong group.
    for (char32_t v : pr.variants) node_of(v);
    for (char32_t v : pr.variants) {
      size_t rh = find(head);
      size_t rv = find(index[v]);
      if (rh != rv) parent[rv] = rh;
    }
  }

  std::vector<std::vector<char32_t>> groups;
  std::unordered_map<size_t, size_t> group_of_root;
  for (size_t n = 0; n < chars.size(); ++n) {
    size_t r = find(n);
    auto [it, inserted] = group_of_root.try_emplace(r, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(chars[n]);
  }
  return groups;
}

NormTable read_norm_table(const std::string& table_path) {
  DecodedText decoded;
  try {
    decoded = read_text(table_path);
  } catch (const Error& e) {
    // A binary file holds no group either: the reader is told what a table
    // should look like, not only that this is no text.
    if (std::string_view(e.what()) == NOT_TEXT_ERROR) throw Error(NO_GROUPS_MESSAGE);
    throw;
  }
  std::vector<std::vector<char32_t>> groups = _find_groups(parse_table(decoded.text));

  NormTable table;
  std::error_code ec;
  // The error-code form does not throw for a path that cannot be made absolute; the path as given
  // is stored then.
  std::filesystem::path abs = std::filesystem::absolute(to_path(table_path), ec);
  table.path = from_path((ec ? to_path(table_path) : abs).lexically_normal());
  for (auto& g : groups) {
    // A character paired only with itself forms a group of one, which would map nothing.
    if (g.size() < 2) continue;
    // Sorting decides the representative, as add_row takes the first character: 後 (U+5F8C) and 后
    // (U+540E) are stored with 后 first, so 後 maps to 后.
    std::sort(g.begin(), g.end());
    table.groups.push_back(utf8::from_u32(std::u32string(g.begin(), g.end())));
  }
  if (table.groups.empty()) throw Error(NO_GROUPS_MESSAGE);
  return table;
}

int store_norm(Connection& conn, const NormTable& table) {
  // Checked before the DELETE, so an empty table leaves the stored map as it was.
  if (table.groups.empty()) throw Error(NO_GROUPS_MESSAGE);
  int stored = 0;
  // The old rows, the new rows and both meta values change under one commit, which keeps the
  // recorded path and count in step with norm_map.
  Transaction tx(conn);
  conn.prepare("DELETE FROM norm_map").run();
  Stmt ins(conn, "INSERT INTO norm_map (gid, chars) VALUES (?, ?)");
  for (const std::string& g : table.groups) {
    // Raised before the bind, so gids run from 1 in table order and the final value is the number
    // of groups.
    ++stored;
    ins.bind(1, stored).bind(2, g);
    ins.run();
    // SQLite refuses new bindings on a statement that has been stepped until it is reset; the same
    // holds for meta below.
    ins.reset();
  }
  Stmt meta(conn, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  meta.bind(1, "norm_table_path").bind(2, table.path).run();
  meta.reset();
  meta.bind(1, "norm_group_count").bind(2, std::to_string(stored)).run();
  tx.commit();
  return stored;
}

// The file is read and grouped in full before the database is touched, so an unreadable or
// groupless table fails with the old map still in place.
int build_norm_into(Connection& conn, const std::string& table_path) {
  return store_norm(conn, read_norm_table(table_path));
}

CharMap load_charmap(Connection& conn) {
  // An empty table would give a map that changes nothing; callers get an error instead.
  if (norm_group_count(conn) == 0) throw Error(EMPTY_MAP_MESSAGE);
  return CharMap(conn);
}

int64_t norm_group_count(Connection& conn) {
  Stmt s(conn, "SELECT COUNT(*) FROM norm_map");
  return s.step() ? s.col_int(0) : 0;
}

}  // namespace quillora
