// Cleaned-text records: packing, unpacking, offsets, character sets and the
// completion of missing records.
#include "clean.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "charmap.h"
#include "clean_cache.h"
#include "db.h"
#include "error.h"
#include "utf8.h"

namespace quillora {

// Packs at zlib level 6. The bound variable serves both ways: it goes in as the buffer's capacity
// and comes back as the bytes written, to which the string is then cut.
std::string _pack_clean(std::string_view clean_utf8) {
  uLongf bound = compressBound(static_cast<uLong>(clean_utf8.size()));
  std::string out(bound, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                     reinterpret_cast<const Bytef*>(clean_utf8.data()), static_cast<uLong>(clean_utf8.size()), 6);
  if (rc != Z_OK) throw Error("压缩净文本失败 (zlib " + std::to_string(rc) + ")");
  out.resize(bound);
  return out;
}

// Undoes _pack_clean when is_blob is set. Any other record is plain text and is copied out as it
// stands, without the UTF-8 check made on inflated text.
std::string _unpack_clean(std::string_view stored, bool is_blob) {
  if (!is_blob) return std::string(stored);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw Error("净文本解压失败：zlib 初始化失败");
  std::string out;
  // Cleaned text compresses to roughly a third; start near the final size.
  out.resize(stored.size() * 3 + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  zs.avail_in = static_cast<uInt>(stored.size());
  size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    // The compressed form does not carry its unpacked size, so a full buffer doubles: 100 stored
    // bytes start with 364 bytes of room, then 728.
    if (produced == out.size()) out.resize(out.size() * 2);
    // Taken afresh on every pass, since the resize may have moved the buffer.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress with input left means that only room was lacking, so the loop grows the buffer
    // and tries again. With the input used up, the record is cut short and ends in the error
    // below.
    if (rc == Z_BUF_ERROR && zs.avail_in > 0) continue;
    break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Error("净文本记录已损坏：解压失败");
  out.resize(produced);
  if (utf8::valid_prefix(out) != out.size()) throw Error("净文本记录已损坏：不是有效的 UTF-8");
  return out;
}

// Reads little-endian 32-bit values whatever the machine's byte order: 2C 01 00 00 gives 300. One
// to three bytes left over at the end are ignored.
std::vector<int32_t> _offsets_from_bytes(std::string_view blob) {
  std::vector<int32_t> out(blob.size() / 4);
  for (size_t k = 0; k < out.size(); ++k) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data()) + 4 * k;
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    out[k] = static_cast<int32_t>(v);
  }
  return out;
}

std::string _offsets_to_bytes(const std::vector<int32_t>& offsets) {
  std::string out(offsets.size() * 4, '\0');
  for (size_t k = 0; k < offsets.size(); ++k) {
    uint32_t v = static_cast<uint32_t>(offsets[k]);
    out[4 * k] = static_cast<char>(v & 0xFF);
    out[4 * k + 1] = static_cast<char>((v >> 8) & 0xFF);
    out[4 * k + 2] = static_cast<char>((v >> 16) & 0xFF);
    out[4 * k + 3] = static_cast<char>((v >> 24) & 0xFF);
  }
  return out;
}

std::vector<int32_t> _clean_offsets_array(const std::vector<int64_t>& offsets) {
  std::vector<int32_t> out;
  out.reserve(offsets.size());
  for (int64_t v : offsets) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      throw Error("行偏移超出 32 位范围");
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

std::string _char_set(std::string_view clean_utf8) {
  // A bitmap over the code points seen; only the span between the smallest
  // and largest is walked, which for Chinese text is a few hundred words.
  thread_local std::vector<uint64_t> bits(0x110000 / 64, 0);
  char32_t lo = 0x10FFFF, hi = 0;
  for (size_t i = 0; i < clean_utf8.size();) {
    // Advances i past the character, which is why the loop has no step of its own.
    char32_t c = utf8::next(clean_utf8, i);
    bits[c >> 6] |= uint64_t{1} << (c & 63);
    if (c < lo) lo = c;
    if (c > hi) hi = c;
  }
  std::string out;
  if (clean_utf8.empty()) return out;
  for (size_t w = lo >> 6; w <= (hi >> 6); ++w) {
    uint64_t word = bits[w];
    if (!word) continue;
    // The bitmap outlives the call on its thread, so each word used is zeroed again; otherwise
    // these characters would turn up in the next text's set.
    bits[w] = 0;
    while (word) {
      int b = __builtin_ctzll(word);
      utf8::append(out, static_cast<char32_t>(w * 64 + b));
      // Drops the lowest set bit, so characters come out once each in ascending order: "bab" gives
      // "ab".
      word &= word - 1;
    }
  }
  return out;
}

// Records where the line starts before adding its length. Lines that clean to 5, 0 and 3
// characters get offsets 0, 5, 5 and leave length at 8. The check after the addition keeps the
// next call's 32-bit cast in range.
void append_clean_line(const CharMap& cmap, std::string_view line, CleanText& out) {
  out.offsets.push_back(static_cast<int32_t>(out.length));
  out.length += static_cast<int64_t>(cmap.clean_append(line, out.text));
  if (out.length > std::numeric_limits<int32_t>::max())
    throw Error("书籍过大：净文本超过 2147483647 字，无法建立行偏移");
}

int build_clean_cache(Connection& conn, const CharMap& cmap, const std::function<void(int, int)>& progress) {
  _invalidate_clean_cache();
  std::vector<int64_t> ids;
  {
    // The ids are collected first, so that this query is finished before the loop writes.
    Stmt s(conn, "SELECT id FROM books ORDER BY id");
    while (s.step()) ids.push_back(s.col_int(0));
  }
  const int total = static_cast<int>(ids.size());
  int done = 0;
  try {
    for (int64_t id : ids) {
      Stmt rec(conn, "SELECT text, chars FROM book_clean WHERE file_id = ?");
      rec.bind(1, id);
      if (rec.step()) {
        // A record that already has its character set is complete and is not counted in done.
        if (!rec.col_text(1).empty()) continue;
        std::string text = _unpack_clean(rec.col_blob(0), rec.col_is_blob(0));
        rec.reset();
        Stmt upd(conn, "UPDATE book_clean SET chars = ? WHERE file_id = ?");
        upd.bind(1, _char_set(text)).bind(2, id).run();
        ++done;
        continue;
      }
      rec.reset();
      CleanText ct;
      {
        // Line order matters: offset k must belong to the k-th line.
        Stmt lines(conn, "SELECT text FROM lines WHERE file_id = ? ORDER BY line_no");
        lines.bind(1, id);
        while (lines.step()) append_clean_line(cmap, lines.col_text(0), ct);
      }
      std::string packed = _pack_clean(ct.text);
      std::string offs = _offsets_to_bytes(ct.offsets);
      Stmt ins(conn, "INSERT OR REPLACE INTO book_clean (file_id, text, offsets, chars) VALUES (?, ?, ?, ?)");
      ins.bind(1, id).bind_blob(2, packed.data(), packed.size()).bind_blob(3, offs.data(), offs.size());
      ins.bind(4, _char_set(ct.text)).run();
      ++done;
      // Reached only after a full build, as the branch that just fills in chars continues earlier.
      // Since total counts complete books too, done may end well below it.
      if (progress && done % 100 == 0) progress(done, total);
    }
    // One commit ends the whole run; an error at any book, or in the commit itself, goes to the
    // rollback and on to the caller.
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return done;
}

}  // namespace quillora
