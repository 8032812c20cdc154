// The system's iconv as the reference the GB18030 and Big5 decoders are
// checked against, by the tests and by the fuzzer.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillora::test {

// Converts bytes with a fresh iconv handle to UTF-8; nullopt on any error.
class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  std::optional<std::string> operator()(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string src(in);
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace quillora::test
