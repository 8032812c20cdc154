// Background tasks of start-up and the two speed modes: completing missing
// cleaned texts, the cache-wait notice and prewarm, the bigram index of the
// light mode, and the switch between the modes.

#include "reader_app.h"

namespace quillora::app {

void ReaderApp::_ensure_clean_cache() {}
void ReaderApp::_show_cache_wait() {}
void ReaderApp::_start_prewarm() {}
void ReaderApp::_ensure_gram_index() {}
void ReaderApp::_on_speed_change(const QString&) {}

void ReaderApp::_react_prewarm_done(const Message&) {}
void ReaderApp::_react_clean_cache_start(const Message&) {}
void ReaderApp::_react_clean_cache_progress(const Message&) {}
void ReaderApp::_react_clean_cache_done(const Message&) {}
void ReaderApp::_react_clean_cache_error(const Message&) {}
void ReaderApp::_react_gram_progress(const Message&) {}
void ReaderApp::_react_gram_done(const Message&) {}
void ReaderApp::_react_gram_error(const Message&) {}

}  // namespace quillora::app
