#include "data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace quillora {

namespace fs = std::filesystem;

namespace {

fs::path executable_dir(const char* argv0) {
  std::error_code ec;
#ifdef __linux__
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path();
#endif
  return fs::absolute(fs::path(argv0), ec).parent_path();
}

bool accepts_new_file(const fs::path& dir) {
  std::random_device rd;
  fs::path probe = dir / (".quillora-probe-" + std::to_string(rd()));
  {
    std::ofstream out(probe, std::ios::binary);
    if (!out) return false;
    out << "probe";
    if (!out) return false;
  }
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

}  // namespace

std::string default_data_dir(const char* argv0) {
  fs::path exe = executable_dir(argv0);
  if (!exe.empty() && accepts_new_file(exe)) return exe.string();
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  fs::path base = home ? fs::path(home) : fs::current_path();
  return (base / "Quillora").string();
}

}  // namespace quillora
