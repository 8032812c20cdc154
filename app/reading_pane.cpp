// The reading area: the reading bar with the book name, match navigation and
// font controls, and the reading text under it.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_reading_area(QWidget*, QPlainTextEdit*) {}

void ReaderApp::_update_font_label() {}

void ReaderApp::open_book(int64_t) {}
void ReaderApp::load_book(int64_t) {}
void ReaderApp::_goto_line(int64_t, int) {}
void ReaderApp::_nav_match(int) {}

}  // namespace quillora::app
