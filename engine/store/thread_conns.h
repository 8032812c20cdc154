// The library's connections, one per thread (get_conn and close_thread_conn,
// declared in quillora/library.h with get_reading_conn, and ConnScope,
// quillora/conn_scope.h, defined in thread_conns.cpp): each thread gets
// its own Connection for a given (normalized) path, closed when the thread
// ends. A Connection is not thread-safe and must never cross threads.
#pragma once

#include "quillora/library.h"

namespace quillora {

class Connection;

// Called with every library connection get_conn opens, once its settings
// and schema are in place and before it is handed out, in the order added:
// what another part of the engine needs of every library connection from
// its start (the cleaned-text store watches its records' writes this way,
// cleaned/clean_writes.cpp). Added as the program starts, before any
// connection opens.
void add_library_conn_setup(void (*setup)(Connection& conn));

// The memory a library connection works with: its page cache and the
// mapped part of the file (smaller in a 32-bit process). Every connection
// starts with these; a light-mode search lowers them for a while.
void use_library_memory_settings(Connection& conn);

}  // namespace quillora
