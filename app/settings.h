// config.json in the data directory: the user's settings. Besides it, the
// window itself writes only its lock file there and the files the user
// exports; the library is written by the engine.
//
// One JSON object on one line, keys in this order, the separators ", " and
// ": ", non-ASCII characters written as themselves and no line break at the
// end:
//
//   {"font_family": "宋体", "speed_mode": "full", "search_history": ["學而"],
//    "bookmarks": [{"fid": 3, "name": "論語", "line_no": 0, "preview": "學而第一"}]}
//
//   font_family     text, or null when no font was ever chosen
//   speed_mode      "full" or "light" (anything else is read as it stands;
//                   the window takes it as "full")
//   search_history  texts, most recent first
//   bookmarks       bookmark objects, oldest first
//
// Reading never fails. A list is read item by item: an entry of the wrong
// type is passed over and the others kept; a value of an unexpected type
// counts as absent; commas before a closing bracket are forgiven. A file
// that could not be read whole as it stands (unreadable, not JSON, not an
// object, anything passed over) is damaged: at start it is kept aside as
// config.json.bad (.bad.1, .bad.2 … when that exists) before the next write
// could replace it, and the window says so in its status bar.
//
// The file is replaced whole after every change, by a temporary file renamed
// over it once written: a failed write leaves the old one, and the window
// says what was not saved and why.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillora::app {

struct Bookmark {
  int64_t fid = 0;      // book id
  QString name;         // book name
  int64_t line_no = 0;  // line counted from 0
  QString preview;      // text of that line, at most 50 characters
  bool operator==(const Bookmark&) const = default;
};

struct Settings {
  std::optional<QString> font_family;
  QString speed_mode = QStringLiteral("full");
  QStringList search_history;
  QList<Bookmark> bookmarks;
  bool operator==(const Settings&) const = default;
};

// At most this many history entries are read; the search panel keeps fewer.
inline constexpr qsizetype HISTORY_LOAD_MAX = 50;

// The settings held in the bytes of a config.json file; *damaged (when
// given) tells whether anything in them had to be passed over.
Settings parse_settings(const QByteArray& bytes, bool* damaged = nullptr);
// The settings read from path; the defaults when it cannot be read.
Settings read_settings(const QString& path);

// The settings at start, and what became of a damaged file.
struct LoadedSettings {
  Settings settings;
  QString notice;  // "" when the file was whole or missing; else for the status bar
};
// read_settings, and a damaged file kept aside (keep_aside) with a notice.
LoadedSettings load_settings(const QString& path);
// Renames the file at path to path + ".bad", or ".bad.1", ".bad.2" … when
// that exists, never over another file; the new path, or "" when it could
// not be renamed.
QString keep_aside(const QString& path);

// The exact bytes of config.json for s.
QByteArray settings_json(const Settings& s);
// Replaces the file at path by one holding settings_json(s); the old file
// stays as it was unless the whole new one was written. False when it could
// not be written, with the reason in the user's words in *error.
bool write_settings(const QString& path, const Settings& s, QString* error = nullptr);

}  // namespace quillora::app
