// Cleaned-text records: packing, unpacking, offsets, character sets and the
// completion of missing records.
#include "cleaned/clean.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>
#include <limits>

#include "quillora/error.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "util/thread_object.h"
#include "varmap/variant_map.h"

namespace quillora {

namespace {

// Compressors and decompressors keep their state between books; one each per
// thread, since they are not shareable.
struct Deflate {
  libdeflate_compressor* c = nullptr;
  libdeflate_decompressor* d = nullptr;
  ~Deflate() {
    // Either pointer may still be null, because packing and unpacking each allocate their own half
    // on first use; a thread that only reads never gets a compressor.
    if (c) libdeflate_free_compressor(c);
    if (d) libdeflate_free_decompressor(d);
  }
};

Deflate& deflate_state() {
  return thread_object<Deflate>();
}

}  // namespace

std::string _pack_clean(std::string_view clean_utf8) {
  Deflate& st = deflate_state();
  if (!st.c) st.c = libdeflate_alloc_compressor(6);
  if (!st.c) throw std::bad_alloc();
  size_t bound = libdeflate_zlib_compress_bound(st.c, clean_utf8.size());
  std::string out;
  // Sized for the worst case the library can produce for this input, then cut to the real length
  // after compression.
  out.resize(bound);
  size_t n = libdeflate_zlib_compress(st.c, clean_utf8.data(), clean_utf8.size(), out.data(), bound);
  if (n == 0) throw Error("压缩净文本失败");
  out.resize(n);
  return out;
}

std::string_view _unpack_clean_view(std::string_view stored, bool is_blob) {
  if (!is_blob) return stored;
  Deflate& st = deflate_state();
  if (!st.d) st.d = libdeflate_alloc_decompressor();
  if (!st.d) throw std::bad_alloc();
  // Cleaned text compresses to well under a half; the buffer is kept (and
  // never cleared) between calls and grows on the rare book that needs more.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t cap = 0;
  };
  auto& [buf, cap] = thread_object<Buffer>();
  // First guess at the unpacked size: 1000 stored bytes ask for 4064. A larger buffer left from an
  // earlier call is offered whole.
  size_t want = stored.size() * 4 + 64;
  while (true) {
    if (cap < want) {
      // The old bytes are dropped rather than copied, since each attempt decompresses from the
      // start of the stream. The capacity is recorded only after the allocation succeeded, so the
      // two stay in step.
      buf.reset(new char[want]);
      cap = want;
    }
    size_t produced = 0;
    libdeflate_result rc = libdeflate_zlib_decompress(st.d, stored.data(), stored.size(), buf.get(), cap, &produced);
    if (rc == LIBDEFLATE_SUCCESS) return std::string_view(buf.get(), produced);
    // Lack of space is the one result worth another attempt; other failures mean damaged data. The
    // 16 GiB bound keeps the doubling from running on without end.
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || cap > (size_t{1} << 34)) throw Error("净文本记录已损坏：解压失败");
    want = cap * 2;
  }
}

std::string _unpack_clean(std::string_view stored, bool is_blob) {
  if (!is_blob) return std::string(stored);
  // Copied out of the thread's buffer, which the next unpacking on this thread overwrites.
  std::string out(_unpack_clean_view(stored, true));
  if (utf8::valid_prefix(out) != out.size()) throw Error("净文本记录已损坏：不是有效的 UTF-8");
  return out;
}

std::vector<int32_t> _offsets_from_bytes(std::string_view blob) {
  std::vector<int32_t> out(blob.size() / 4);
  for (size_t k = 0; k < out.size(); ++k) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data()) + 4 * k;
    // Built by shifts from unsigned bytes, so the result depends neither on the host's byte order
    // nor on the sign of char: 2C 01 00 00 gives 300.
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
  struct BitsTag;
  std::vector<uint64_t>& bits = thread_object<std::vector<uint64_t>, BitsTag>();
  // 17408 words, one bit per Unicode code point, allocated once per thread. The bitmap must be all
  // zero on entry; the walk below restores that.
  if (bits.empty()) bits.assign(0x110000 / 64, 0);
  char32_t lo = 0x10FFFF, hi = 0;
  for (size_t i = 0; i < clean_utf8.size();) {
    char32_t c = utf8::next(clean_utf8, i);
    // The upper bits pick the word and the low six the bit: U+4E2D (20013) is bit 45 of word 312.
    bits[c >> 6] |= uint64_t{1} << (c & 63);
    if (c < lo) lo = c;
    if (c > hi) hi = c;
  }
  std::string out;
  if (clean_utf8.empty()) return out;
  for (size_t w = lo >> 6; w <= (hi >> 6); ++w) {
    uint64_t word = bits[w];
    if (!word) continue;
    // Cleared while walking, or this text's characters would show up in the next set made on this
    // thread.
    bits[w] = 0;
    while (word) {
      int b = __builtin_ctzll(word);
      utf8::append(out, static_cast<char32_t>(w * 64 + b));
      // Drops the lowest set bit. Taking bits from the lowest up, in ascending words, is what puts
      // the result in code-point order.
      word &= word - 1;
    }
  }
  return out;
}

void append_clean_line(const CharMap& cmap, std::string_view line, CleanText& out) {
  // Recorded before the length grows, so a line starts where the previous one ended. Lines cleaned
  // to 3, 0 and 5 code points get offsets 0, 3 and 3, with length 8.
  out.offsets.push_back(static_cast<int32_t>(out.length));
  out.length += static_cast<int64_t>(cmap.clean_append(line, out.text));
  // Checked after each line, which guarantees that the cast at the start of the next call fits. On
  // failure the line has already been added to out.
  if (out.length > std::numeric_limits<int32_t>::max())
    throw Error("书籍过大：净文本超过 2147483647 字，无法建立行偏移");
}

int complete_clean_records(Connection& conn, const CharMap& cmap, const std::function<void(int, int)>& progress) {
  std::vector<int64_t> ids;
  {
    // The ids are collected first, so this query is finished before the writes begin.
    Stmt s(conn, "SELECT id FROM books ORDER BY id");
    while (s.step()) ids.push_back(s.col_int(0));
  }
  const int total = static_cast<int>(ids.size());
  int done = 0;
  Transaction tx(conn);
  for (int64_t id : ids) {
    Stmt rec(conn, "SELECT text, chars FROM book_clean WHERE file_id = ?");
    rec.bind(1, id);
    if (rec.step()) {
      if (!rec.col_text(1).empty()) continue;
      // The result owns its bytes, so it outlives the reset of the statement it was read from.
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
      Stmt lines(conn, "SELECT text FROM lines WHERE file_id = ? ORDER BY line_no");
      lines.bind(1, id);
      while (lines.step()) append_clean_line(cmap, lines.col_text(0), ct);
    }
    // Kept in named locals because the binding below takes pointers into them, which must hold
    // until the statement has run.
    std::string packed = _pack_clean(ct.text);
    std::string offs = _offsets_to_bytes(ct.offsets);
    Stmt ins(conn, "INSERT OR REPLACE INTO book_clean (file_id, text, offsets, chars) VALUES (?, ?, ?, ?)");
    ins.bind(1, id).bind_blob(2, packed.data(), packed.size()).bind_blob(3, offs.data(), offs.size());
    ins.bind(4, _char_set(ct.text)).run();
    ++done;
    // The total counts every book, while done leaves out records that were already complete, so
    // done may end below it.
    if (progress && done % 100 == 0) progress(done, total);
  }
  tx.commit();
  return done;
}

}  // namespace quillora
