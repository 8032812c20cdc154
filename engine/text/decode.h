// Text decoding and line splitting.
//
// Every file read from the user's disk (books and the variant table) passes
// through read_text, which recognises byte-order marks, refuses files with
// NUL bytes unless they are plainly UTF-16, accepts strict UTF-8 and UTF-8
// with a small share of malformed sequences, and otherwise lets GB18030 and
// plain Big5 compete on how many common Chinese characters each decoding
// yields. The result is UTF-8 text plus the name of the encoding chosen,
// which is stored with the book, and the number of sequences replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct DecodedText {
  std::string text;      // UTF-8, well-formed, byte-order mark removed
  std::string encoding;  // one of the names below
  size_t replaced = 0;   // malformed sequences that became U+FFFD
};

// Encoding names, stored per book exactly as written here.
inline constexpr const char* ENC_UTF8_SIG = "utf-8-sig";
inline constexpr const char* ENC_UTF16_LE = "utf-16-le";
inline constexpr const char* ENC_UTF16_BE = "utf-16-be";
inline constexpr const char* ENC_UTF8 = "utf-8";
inline constexpr const char* ENC_GB18030 = "gb18030";
inline constexpr const char* ENC_BIG5 = "big5";
inline constexpr const char* ENC_GB18030_FALLBACK = "gb18030(兜底)";
// UTF-8 but for a few malformed sequences, each replaced by U+FFFD.
inline constexpr const char* ENC_UTF8_FALLBACK = "utf-8(兜底)";

// The error of a file that holds NUL bytes and is not UTF-16.
inline constexpr const char* NOT_TEXT_ERROR = "不是文本文件";

// Reads the whole file and decodes it. Errors of opening or reading rise as
// Error with a message naming the file; a file that is no text (NUL bytes,
// and not UTF-16) rises as Error(NOT_TEXT_ERROR).
DecodedText read_text(const std::string& path);

// The decoding rules of read_text applied to bytes already in memory.
DecodedText decode_bytes(std::string_view bytes);

// The 1,231 common Chinese characters, UTF-8, in ascending code-point order.
extern const std::string_view COMMON_CHARS;

// True when cp is one of the 1,231 common Chinese characters used to score
// GB18030 against Big5. Constant time.
bool is_common_char(char32_t cp);

// Share of the code points of utf8 (every code point counts) that are common
// characters; 0 for empty text.
double _common_ratio(std::string_view utf8);

// The lines of text, without terminators: CR LF, CR and LF each end a line;
// a final empty piece is dropped. The views point into text.
std::vector<std::string_view> _split_lines(std::string_view text);

// The pieces behind decode_bytes, exposed for tests and fuzzing.
//
// Strict GB18030 (as the iconv of GNU libc defines it) and plain Big5: nullopt
// as soon as any byte sequence is undefined.
std::optional<std::string> _decode_gb18030(std::string_view bytes);
std::optional<std::string> _decode_big5(std::string_view bytes);

// GB18030 that never fails: each undefined sequence becomes U+FFFD and
// decoding resumes one byte further on. Equal to _decode_gb18030 wherever
// that succeeds.
DecodedText _decode_gb18030_lenient(std::string_view bytes);

// The contest between the strict GB18030 and Big5 results of bytes (nullopt
// when that decoder failed), falling back to lenient GB18030 of bytes.
DecodedText _pick_candidate(std::string_view bytes, std::optional<std::string> gb18030,
                            std::optional<std::string> big5);

}  // namespace quillora
