// Replacing a file only once its new contents are whole, through QSaveFile:
// the bytes go to a temporary file in the target's folder, renamed over the
// target at the end (a link is followed, the permissions kept).
//
// QSaveFile alone is not enough: it keeps the last bytes in its buffer
// until commit(), and commit() renames the file even when writing those
// bytes fails (a full disk). commit_whole flushes them first and gives up
// the temporary file when that fails.
#pragma once

#include <QSaveFile>
#include <QString>

#include "platform.h"

namespace quillora::app {

// Writes what is buffered and puts the file in its target's place; false,
// with the system's text of the failure in *error and its code (errno, or
// the last error on Windows: platform::last_system_error) in *code, when
// any write or the replacement failed, the target then untouched.
inline bool commit_whole(QSaveFile& file, QString* error, int* code = nullptr) {
  if (!file.flush()) {
    // Qt's text of a failed flush is often "Unknown error"; the code
    // still says what happened.
    if (code != nullptr) *code = platform::last_system_error();
    if (error != nullptr) *error = file.errorString();
    file.cancelWriting();
    file.commit();  // removes the temporary file
    return false;
  }
  if (!file.commit()) {
    if (code != nullptr) *code = platform::last_system_error();
    if (error != nullptr) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace quillora::app
