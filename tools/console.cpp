// Arguments and standard streams in UTF-8 (see console.h).
#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#endif

namespace quillora::cli {

#ifdef _WIN32

namespace {

// With length -1 the count includes the terminator: "书" gives n = 4 for three bytes of text. Both
// an empty argument and a failed conversion return an empty string.
std::string utf8_of(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// On Windows argv comes in the ANSI code page and can lose characters, so the wide command line is
// split anew. argv serves only if that fails.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  return args;
}

void use_utf8_console() {
  // Binary mode keeps "\n" from becoming CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

#else

// The test on argc keeps the range valid when there is no program name.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void use_utf8_console() {}

#endif

}  // namespace quillora::cli
