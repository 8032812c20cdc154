// File names crossing between the engine's strings and the file system.
//
// Every path the engine takes or gives is UTF-8. std::filesystem reads and
// writes a plain std::string in the system's narrow encoding, which on
// Windows is the ANSI code page: Chinese file and folder names would not
// survive it. Paths therefore cross only through these two functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora {

inline std::filesystem::path to_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string from_path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The lexically normal form of p, without a trailing separator ("dir/"
// normalizes to "dir/"; a root stays whole), so that one file or folder
// always has one spelling.
inline std::string normal_path(const std::filesystem::path& p) {
  std::string out = from_path(p.lexically_normal());
  while (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

}  // namespace quillora
