// Decoding speed: builds a book of common characters, with a line break
// every 40 characters, in GB18030, in Big5 and in UTF-8 with a few malformed
// bytes, then decodes each one several times through decode_bytes and
// prints the best MB/s of each, and the time of the first decoding (which
// sets up the tables). Where the system has iconv, the GB18030 and Big5
// books are also converted by iconv alone, the conversion the engine made
// before its tables were compiled in: decode_bytes, which also detects the
// encoding, should be at least as fast.
//
//   decode_bench [MB]     (default 20 MB per book)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if __has_include(<iconv.h>) && !defined(_WIN32)
#include <iconv.h>
#define QUILLORA_BENCH_ICONV 1
#endif

#include "text/decode.h"
#include "quillora/utf8.h"

using namespace quillora;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Every two-byte code of the encoding that decodes to a common character.
template <class Decode>
std::vector<std::string> common_codes(Decode decode) {
  std::vector<std::string> codes;
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0x40; b2 <= 0xFE; ++b2) {
      std::string code = {static_cast<char>(b1), static_cast<char>(b2)};
      std::optional<std::string> text = decode(code);
      if (!text) continue;
      size_t i = 0;
      if (is_common_char(utf8::next(*text, i)) && i == text->size()) codes.push_back(code);
    }
  }
  return codes;
}

std::string book(const std::vector<std::string>& codes, size_t bytes) {
  std::string out;
  out.reserve(bytes + 64);
  unsigned seed = 12345;
  for (size_t n = 0; out.size() < bytes; ++n) {
    seed = seed * 1103515245u + 12345u;
    out += codes[(seed >> 8) % codes.size()];
    if (n % 40 == 39) out += "\r\n";
  }
  return out;
}

void run(const char* name, const std::string& bytes, bool first) {
  auto t0 = Clock::now();
  DecodedText d = decode_bytes(bytes);
  double first_s = seconds_since(t0);
  double best = first_s;
  for (int k = 0; k < 5; ++k) {
    t0 = Clock::now();
    d = decode_bytes(bytes);
    best = std::min(best, seconds_since(t0));
  }
  std::printf("%-10s %-14s %7.1f MB/s (best of 6, %.1f MB)", name, d.encoding.c_str(),
              static_cast<double>(bytes.size()) / 1e6 / best, static_cast<double>(bytes.size()) / 1e6);
  if (first) std::printf(", first decoding %.1f ms", first_s * 1e3);
  std::printf("\n");
}

#ifdef QUILLORA_BENCH_ICONV
// The whole book converted to UTF-8 by iconv, best of six.
void run_iconv(const char* name, const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::printf("%-10s iconv has no %s\n", name, from);
    return;
  }
  std::string out(bytes.size() * 2 + 16, '\0');
  double best = 1e9;
  for (int k = 0; k < 6; ++k) {
    auto t0 = Clock::now();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* o = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) {
      std::printf("%-10s iconv stopped after %zu bytes\n", name, bytes.size() - in_left);
      break;
    }
    best = std::min(best, seconds_since(t0));
  }
  iconv_close(cd);
  if (best < 1e9) {
    std::printf("%-10s %-14s %7.1f MB/s (iconv alone, best of 6)\n", name, from,
                static_cast<double>(bytes.size()) / 1e6 / best);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  auto t0 = Clock::now();
  // The first call sets up the GB18030 tables; timed on its own.
  (void)_decode_gb18030("\xB0\xA1");
  std::printf("GB18030 tables ready in %.2f ms\n", seconds_since(t0) * 1e3);
  t0 = Clock::now();
  (void)_decode_big5("\xA4\x40");
  std::printf("Big5 table ready in %.2f ms\n", seconds_since(t0) * 1e3);

  const std::string gb = book(common_codes(_decode_gb18030), mb << 20);
  const std::string big5 = book(common_codes(_decode_big5), mb << 20);
  std::string utf8_text = *_decode_gb18030(gb);
  for (size_t i = 1; i <= 7; ++i) utf8_text[utf8_text.size() * i / 8 / 3 * 3] = '\xFF';
  run("gb18030", gb, true);
  run("big5", big5, false);
  run("utf-8+7bad", utf8_text, false);
#ifdef QUILLORA_BENCH_ICONV
  run_iconv("gb18030", "GB18030", gb);
  run_iconv("big5", "BIG5", big5);
#endif
  return 0;
}
