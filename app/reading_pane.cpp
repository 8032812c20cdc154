// The reading area: the reading bar with the book name, match navigation and
// font controls, and the reading text under it.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_build_reading_area(QWidget*, QPlainTextEdit*) {}

void ReaderApp::_update_font_label() {}

}  // namespace quillora::app
