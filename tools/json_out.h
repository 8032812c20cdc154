// JSON output of the command-line tool: string literals as the engine
// writes them, numbers with three decimals.
#pragma once

#include <cstdio>
#include <string>

#include "quillora/json_text.h"

namespace quillora::json {

inline std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace quillora::json
