// The help window, which shows the help document.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::show_help() {}

}  // namespace quillora::app
