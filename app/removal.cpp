// Removing books and folders from the library, and rebuilding every book
// under a new variant map.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::on_remove_book() {}
void ReaderApp::on_rebuild_all() {}

void ReaderApp::_react_remove_progress(const Message&) {}
void ReaderApp::_react_remove_phase(const Message&) {}
void ReaderApp::_react_remove_done(const Message&) {}
void ReaderApp::_react_remove_done_light(const Message&) {}
void ReaderApp::_react_remove_error(const Message&) {}

}  // namespace quillora::app
