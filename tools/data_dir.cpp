// The command-line tool's default library: the data directory the window
// would choose if it ran from the tool's folder.
#include "data_dir.h"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

#include "quillora/data_dir.h"
#include "quillora/paths.h"

namespace quillora::cli {

namespace fs = std::filesystem;

namespace {

fs::path executable_dir(const char* argv0) {
  std::error_code ec;
#ifdef _WIN32
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n > 0 && n < std::size(buf)) return fs::path(std::wstring(buf, n)).parent_path();
#elif defined(__linux__)
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path();
#endif
  return fs::absolute(fs::path(argv0), ec).parent_path();
}

fs::path home_dir() {
#ifdef _WIN32
  const wchar_t* home = _wgetenv(L"USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  std::error_code ec;
  return home ? fs::path(home) : fs::current_path(ec);
}

}  // namespace

std::string default_data_dir(const char* argv0) {
  return choose_data_dir(from_path(executable_dir(argv0)), from_path(home_dir()));
}

}  // namespace quillora::cli
