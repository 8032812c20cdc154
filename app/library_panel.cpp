// The library pane: the library tree (tab "书库"), the book-title search
// (tab "搜书"), and the workflows that change the library: importing, the
// variant map, removal and rebuild, and the export of one book.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_library_tab(QWidget*) {}
void ReaderApp::_build_book_search_tab(QWidget*) {}

void ReaderApp::_load_norm_state() {}
void ReaderApp::refresh_books() {}

void ReaderApp::on_import_files() {}
void ReaderApp::on_import_folder() {}
void ReaderApp::on_remove_book() {}
void ReaderApp::on_build_norm() {}
void ReaderApp::on_rebuild_all() {}
void ReaderApp::on_export_current_book() {}

void ReaderApp::_react_import_phase(const Message&) {}
void ReaderApp::_react_import_progress(const Message&) {}
void ReaderApp::_react_gram_sync_start(const Message&) {}
void ReaderApp::_react_gram_sync_progress(const Message&) {}
void ReaderApp::_react_import_all_done(const Message&) {}
void ReaderApp::_react_norm_done(const Message&) {}
void ReaderApp::_react_norm_error(const Message&) {}
void ReaderApp::_react_remove_progress(const Message&) {}
void ReaderApp::_react_remove_phase(const Message&) {}
void ReaderApp::_react_remove_done(const Message&) {}
void ReaderApp::_react_remove_done_light(const Message&) {}
void ReaderApp::_react_remove_error(const Message&) {}

}  // namespace quillora::app
