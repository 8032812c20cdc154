// The book-title search (tab "搜书") and the export of one book.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_book_search_tab(QWidget*) {}
void ReaderApp::on_export_current_book() {}

}  // namespace quillora::app
