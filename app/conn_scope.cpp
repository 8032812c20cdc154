/*
 * Closes the calling thread's connection; after close() the destructor closes the path again,
 * quietly.
 */
#include "conn_scope.h"

#include "background_work.h"
#include "quillora/library.h"

namespace quillora::app {

ConnScope::~ConnScope() { BackgroundWork::close_conn_quietly(db_path_); }

void ConnScope::close() { close_thread_conn(db_path_); }

}  // namespace quillora::app
