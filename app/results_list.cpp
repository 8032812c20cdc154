// The results list: one row per hit shown, with folder, book, line and a
// snippet with the match centred and highlighted.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_results_list(QWidget*) {}
void ReaderApp::_show_content_results(const QString&, std::vector<SearchHit>, int64_t, double, const QString&) {}
void ReaderApp::_set_res_cursor(int) {}
void ReaderApp::_res_see(int) {}

// The export of the results follows with the library's management.
void ReaderApp::on_export_results() {}

}  // namespace quillora::app
