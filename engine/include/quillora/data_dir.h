// Where the library lives: the folder that holds library.db and the
// settings, shared by the window and the command-line tool so that both
// find the same library.
#pragma once

#include <string>

namespace quillora {

// candidate_dir when it accepts a new file (probed by creating ".write_test"
// there, writing "test" into it and removing it), otherwise "Quillora" in
// home_dir, created with its missing parents. The result is in normal form
// without a trailing separator. Throws Error when that folder cannot be
// created: nothing can be stored without it. Paths are UTF-8.
std::string choose_data_dir(const std::string& candidate_dir, const std::string& home_dir);

}  // namespace quillora
