// quillora-cli's command for the bigram index of the light speed mode.
//
//   grams build|update|ready
//     build   builds library_grams.db anew from every cleaned text
//     update  adds the books imported since the last build or update
//     ready   only tests the index
//     Then prints {"ready": true} or {"ready": false}: whether the index
//     matches the library now. Build and update report progress on stderr
//     as "grams DONE/TOTAL" lines. They never fail by themselves; a build
//     that could not run shows as {"ready": false}.
//
// Bad arguments throw cli::UsageError (the tool exits 2).
#pragma once

#include <string>
#include <vector>

namespace quillora::cli {

int cmd_grams(const std::string& db_path, const std::vector<std::string>& args);

}  // namespace quillora::cli
