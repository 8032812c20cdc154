// The choice of the data directory (see data_dir.h).
#include "quillora/data_dir.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "quillora/error.h"
#include "quillora/paths.h"

namespace quillora {

namespace fs = std::filesystem;

namespace {

// Whether a new file can be created, written, closed and removed in dir.
bool accepts_new_file(const fs::path& dir) {
  if (dir.empty()) return false;
  const fs::path probe = dir / ".write_test";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "test";
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(probe, ec);
      return false;
    }
  }
  std::error_code ec;
  return fs::remove(probe, ec) && !ec;
}

}  // namespace

std::string choose_data_dir(const std::string& candidate_dir, const std::string& home_dir) {
  const fs::path candidate = to_path(candidate_dir);
  if (accepts_new_file(candidate)) return normal_path(candidate);
  const fs::path fallback = to_path(home_dir) / "Quillora";
  std::error_code ec;
  fs::create_directories(fallback, ec);
  if (!fs::is_directory(fallback, ec)) throw Error("无法创建数据目录: " + from_path(fallback.lexically_normal()));
  return normal_path(fallback);
}

}  // namespace quillora
