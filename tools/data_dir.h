// The library the command-line tool works on when no --data is given.
#pragma once

#include <string>

namespace quillora::cli {

// The data directory the window would choose if it ran from this tool's
// folder: that folder when it accepts a new file, else "Quillora" in the
// home folder. UTF-8.
std::string default_data_dir(const char* argv0);

}  // namespace quillora::cli
