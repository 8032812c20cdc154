// The library's connections, one per thread (get_conn and close_thread_conn,
// declared in quillora/library.h with get_reading_conn): each thread gets
// its own Connection for a given (normalized) path, closed when the thread
// ends. A Connection is not thread-safe and must never cross threads.
#pragma once

#include "quillora/library.h"

namespace quillora {

class Connection;

// The memory a library connection works with: its page cache and the
// mapped part of the file (smaller in a 32-bit process). Every connection
// starts with these; a light-mode search lowers them for a while.
void use_library_memory_settings(Connection& conn);

}  // namespace quillora
