#include "settings.h"

#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "platform.h"
#include "quillora/json_text.h"
#include "panels/reading_font.h"
#include "panels/reading_menu.h"
#include "panels/reading_pane.h"
#include "panels/search_panel.h"
#include "reader_app.h"
#include "whole_file.h"

namespace quillora::app {

namespace {

// Integers arrive from the JSON reader as doubles; a fractional number or one
// past what a double holds exactly is not a valid id or line number.
std::optional<int64_t> integer_of(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  constexpr double EXACT = 9007199254740992.0;  // 2^53
  if (!(std::fabs(d) <= EXACT) || std::trunc(d) != d) return std::nullopt;
  return static_cast<int64_t>(d);
}

// The texts of a list; an entry of another type is passed over and sets
// damaged.
std::optional<QStringList> texts_of(const QJsonValue& v, bool& damaged) {
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : v.toArray()) {
    if (item.isString()) {
      out.append(item.toString());
    } else {
      damaged = true;
    }
  }
  return out;
}

std::optional<Bookmark> bookmark_of(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  const auto fid = integer_of(o.value(QLatin1String("fid")));
  const auto line_no = integer_of(o.value(QLatin1String("line_no")));
  const QJsonValue name = o.value(QLatin1String("name"));
  const QJsonValue preview = o.value(QLatin1String("preview"));
  if (!fid || !line_no || !name.isString() || !preview.isString()) return std::nullopt;
  return Bookmark{*fid, name.toString(), *line_no, preview.toString()};
}

// The bookmarks of a list; a malformed one is passed over and sets damaged.
std::optional<QList<Bookmark>> bookmarks_of(const QJsonValue& v, bool& damaged) {
  if (!v.isArray()) return std::nullopt;
  QList<Bookmark> out;
  for (const QJsonValue& item : v.toArray()) {
    if (auto b = bookmark_of(item)) {
      out.append(*b);
    } else {
      damaged = true;
    }
  }
  return out;
}

// The bytes without a comma that stands right before a closing bracket or
// brace (blanks between them allowed), outside strings: the slip a hand
// edit most often leaves, and which the JSON reader refuses whole.
QByteArray without_trailing_commas(const QByteArray& bytes) {
  QByteArray out;
  out.reserve(bytes.size());
  bool in_string = false;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < bytes.size()) {
        out += bytes[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      qsizetype j = i + 1;
      while (j < bytes.size() && (bytes[j] == ' ' || bytes[j] == '\t' || bytes[j] == '\n' || bytes[j] == '\r')) ++j;
      if (j < bytes.size() && (bytes[j] == ']' || bytes[j] == '}')) continue;
    }
    out += c;
  }
  return out;
}

// A JSON string literal (see json_text.h). A lone surrogate, which UTF-8
// cannot carry, is written as its \u escape.
void append_string(QByteArray& out, const QString& s) {
  std::string lit = "\"";
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s.at(i).unicode();
    if (json::append_escape(lit, c)) continue;
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
      lit += s.mid(i, 2).toStdString();
      ++i;
    } else if (QChar::isSurrogate(c)) {
      json::append_u_escape(lit, c);
    } else {
      lit += QString(QChar(c)).toStdString();
    }
  }
  lit += '"';
  out += QByteArray::fromStdString(lit);
}

}  // namespace

Settings parse_settings(const QByteArray& bytes, bool* damaged_out) {
  Settings s;
  bool damaged = false;
  QJsonParseError err{};
  QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError) {
    damaged = true;
    doc = QJsonDocument::fromJson(without_trailing_commas(bytes), &err);
  }
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    if (damaged_out != nullptr) *damaged_out = true;
    return s;
  }
  const QJsonObject o = doc.object();
  // A value of the wrong type is passed over; null stands for the default.
  const auto wrong = [&](const QJsonValue& v) {
    if (!v.isNull() && !v.isUndefined()) damaged = true;
  };

  const QJsonValue font = o.value(QLatin1String("font_family"));
  if (font.isString()) {
    s.font_family = font.toString();
  } else {
    wrong(font);
  }

  const QJsonValue mode = o.value(QLatin1String("speed_mode"));
  if (mode.isString()) {
    s.speed_mode = mode.toString();
  } else {
    wrong(mode);
  }

  const QJsonValue history = o.value(QLatin1String("search_history"));
  if (auto texts = texts_of(history, damaged)) {
    s.search_history = texts->mid(0, HISTORY_LOAD_MAX);
  } else {
    wrong(history);
  }
  const QJsonValue marks = o.value(QLatin1String("bookmarks"));
  if (auto list = bookmarks_of(marks, damaged)) {
    s.bookmarks = std::move(*list);
  } else {
    wrong(marks);
  }
  if (damaged_out != nullptr) *damaged_out = damaged;
  return s;
}

Settings read_settings(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Settings{};
  return parse_settings(f.readAll());
}

QString keep_aside(const QString& path) {
  QString target = path + QStringLiteral(".bad");
  for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
    target = path + QStringLiteral(".bad.%1").arg(n);
  }
  // rename() never replaces an existing file, so one made meanwhile stays.
  return QFile::rename(path, target) ? target : QString();
}

LoadedSettings load_settings(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return LoadedSettings{};
  QFile f(path);
  QByteArray bytes;
  bool damaged = true;
  LoadedSettings out;
  if (f.open(QIODevice::ReadOnly)) {
    bytes = f.readAll();
    damaged = f.error() != QFileDevice::NoError;
    f.close();
    if (!damaged) {
      // An empty file holds nothing to lose.
      if (bytes.trimmed().isEmpty()) return out;
      out.settings = parse_settings(bytes, &damaged);
    }
  }
  if (!damaged) return out;
  const QString name = info.fileName();
  const QString aside = keep_aside(path);
  if (aside.isEmpty()) {
    out.notice = QStringLiteral("设置文件 %1 有误，且无法另存（%2）；可读的设置已载入，下次保存将覆盖它").arg(name, path);
  } else {
    out.notice = QStringLiteral("设置文件 %1 有误，已原样另存为 %2；可读的设置已载入").arg(name, QFileInfo(aside).fileName());
  }
  return out;
}

QByteArray settings_json(const Settings& s) {
  QByteArray out;
  out += "{\"font_family\": ";
  if (s.font_family) {
    append_string(out, *s.font_family);
  } else {
    out += "null";
  }
  out += ", \"speed_mode\": ";
  append_string(out, s.speed_mode);
  out += ", \"search_history\": [";
  for (qsizetype i = 0; i < s.search_history.size(); ++i) {
    if (i > 0) out += ", ";
    append_string(out, s.search_history[i]);
  }
  out += "], \"bookmarks\": [";
  for (qsizetype i = 0; i < s.bookmarks.size(); ++i) {
    const Bookmark& b = s.bookmarks[i];
    if (i > 0) out += ", ";
    out += "{\"fid\": " + QByteArray::number(static_cast<qlonglong>(b.fid)) + ", \"name\": ";
    append_string(out, b.name);
    out += ", \"line_no\": " + QByteArray::number(static_cast<qlonglong>(b.line_no)) + ", \"preview\": ";
    append_string(out, b.preview);
    out += '}';
  }
  out += "]}";
  return out;
}

bool write_settings(const QString& path, const Settings& s, QString* error) {
  // Through a temporary file beside it, renamed over it at the end: a
  // failed write leaves the settings as they were. A config.json that is a
  // link is followed, and the file keeps its permissions.
  QSaveFile f(path);
  QString system_text;
  int code = 0;
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok) {
    f.write(settings_json(s));
    ok = commit_whole(f, &system_text, &code);
  } else {
    system_text = f.errorString();  // Qt may refuse without a system call: no code
  }
  if (!ok && error != nullptr) *error = platform::write_failure_reason(code, system_text);
  return ok;
}

// The window's side: the speed mode is the window's, the other settings
// belong to the panels that use them.

void ReaderApp::_load_font_config() {
  LoadedSettings loaded = load_settings(paths_.config_path);
  loaded_settings_ = std::move(loaded.settings);
  speed_mode = loaded_settings_.speed_mode;
  settings_notice_ = std::move(loaded.notice);
}

void ReaderApp::_repeat_settings_notice() {
  if (settings_notice_.isEmpty()) return;
  set_status(settings_notice_);
  settings_notice_.clear();
}

bool ReaderApp::_save_font_config(const QString& what) {
  // A panel not built yet holds what config.json held at start.
  Settings s = loaded_settings_;
  if (reading != nullptr) {
    s.font_family = reading->reading_font()->chosen_family();
    s.bookmarks = reading->reading_menu()->bookmarks();
  }
  s.speed_mode = speed_mode;
  if (search_panel != nullptr) s.search_history = search_panel->history();
  QString reason;
  if (write_settings(paths_.config_path, s, &reason)) {
    last_save_failure_.clear();
    return true;
  }
  set_status(QStringLiteral("%1未能保存：%2").arg(what, reason));
  // The same failure again (a search on a full disk) is told in the status
  // bar only.
  const QString failure = what + QLatin1Char('\n') + reason;
  if (failure != last_save_failure_) {
    last_save_failure_ = failure;
    dialogs().message(this, DialogSeam::Level::Warning, QStringLiteral("设置未保存"),
                      QStringLiteral("%1未能保存到设置文件：%2。\n\n本次运行中仍然有效，关闭程序后将丢失。\n设置文件：%3")
                          .arg(what, reason, paths_.config_path));
  }
  return false;
}

}  // namespace quillora::app
