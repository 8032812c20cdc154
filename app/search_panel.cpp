// Content search: the search panel above the results, the results list, and
// the export of the results.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_search_panel(QWidget*) {}
void ReaderApp::_build_results_list(QWidget*) {}

void ReaderApp::on_export_results() {}

void ReaderApp::_handle_search_msg(const Message&) {}

}  // namespace quillora::app
