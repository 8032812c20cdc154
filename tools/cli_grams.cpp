// quillora-cli's grams command (see cli_grams.h).
#include "cli_grams.h"

#include <cstdio>

#include "cli_search.h"
#include "quillora/engine.h"

namespace quillora::cli {

// All three actions end in the same readiness test, so standard output gets its JSON line even
// when a build fails. An empty failure string means that the work completed.
int cmd_grams(const std::string& db_path, const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "build" && args[0] != "update" && args[0] != "ready"))
    throw UsageError("grams 需要 build、update 或 ready 之一");
  const std::string& action = args[0];
  GramProgress progress = [](int64_t done, int64_t total) {
    std::fprintf(stderr, "grams %lld/%lld\n", static_cast<long long>(done), static_cast<long long>(total));
  };
  std::string failure;
  if (action == "build") failure = build_gram_index(db_path, progress);
  if (action == "update") failure = update_gram_index(db_path, progress);
  bool ready = gram_index_ready(get_conn(db_path));
  close_thread_conn(db_path);
  std::printf("{\"ready\": %s}\n", ready ? "true" : "false");
  // A build or update that did not complete says why and fails.
  if (!failure.empty()) {
    // The reason goes to stderr to keep stdout pure JSON. The exit status follows the failure, not
    // the readiness just printed.
    std::fprintf(stderr, "轻量索引构建失败：%s\n", failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace quillora::cli
