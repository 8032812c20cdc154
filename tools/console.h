// The command line and the console as quillora-cli meets them: arguments as
// UTF-8 strings and standard streams that carry UTF-8 bytes unchanged, on
// every system.
#pragma once

#include <string>
#include <vector>

namespace quillora::cli {

// The program's arguments after its name, in UTF-8. On Windows they are read
// from the wide command line, since argv holds them in the ANSI code page,
// which loses Chinese file names and queries; elsewhere argv is UTF-8 as is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard output and error write bytes as given: on Windows no "\n" to
// "\r\n" translation (the JSON lines are the same bytes as on Linux) and a
// console that shows UTF-8 as text. Does nothing elsewhere.
void use_utf8_console();

}  // namespace quillora::cli
