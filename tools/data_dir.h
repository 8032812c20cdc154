// Where the library lives when no directory is named: the program's own
// folder when a new file can be created there (a portable install), else
// "Quillora" in the home folder.
#pragma once

#include <string>

namespace quillora {

std::string default_data_dir(const char* argv0);

}  // namespace quillora
