#include "settings.h"

#include <cmath>

#include <QFile>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "quillora/json_text.h"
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

std::optional<QStringList> texts_of(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : v.toArray()) {
    if (!item.isString()) return std::nullopt;
    out.append(item.toString());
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

std::optional<QList<Bookmark>> bookmarks_of(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  QList<Bookmark> out;
  for (const QJsonValue& item : v.toArray()) {
    auto b = bookmark_of(item);
    if (!b) return std::nullopt;
    out.append(*b);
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

Settings parse_settings(const QByteArray& bytes) {
  Settings s;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return s;
  const QJsonObject o = doc.object();

  const QJsonValue font = o.value(QLatin1String("font_family"));
  if (font.isString()) s.font_family = font.toString();

  const QJsonValue mode = o.value(QLatin1String("speed_mode"));
  if (mode.isString()) s.speed_mode = mode.toString();

  if (auto history = texts_of(o.value(QLatin1String("search_history")))) {
    s.search_history = history->mid(0, HISTORY_LOAD_MAX);
  }
  if (auto bookmarks = bookmarks_of(o.value(QLatin1String("bookmarks")))) {
    s.bookmarks = std::move(*bookmarks);
  }
  return s;
}

Settings read_settings(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Settings{};
  return parse_settings(f.readAll());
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

bool write_settings(const QString& path, const Settings& s) {
  // Through a temporary file beside it, renamed over it at the end: a
  // failed write leaves the settings as they were. A config.json that is a
  // link is followed, and the file keeps its permissions.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(settings_json(s));
  return commit_whole(f, nullptr);
}

// The window's side: the four settings live as its attributes.

void ReaderApp::_load_font_config() {
  Settings s = read_settings(paths_.config_path);
  selected_font_family = std::move(s.font_family);
  speed_mode = std::move(s.speed_mode);
  search_history = std::move(s.search_history);
  bookmarks = std::move(s.bookmarks);
}

void ReaderApp::_save_font_config() {
  Settings s;
  s.font_family = selected_font_family;
  s.speed_mode = speed_mode;
  s.search_history = search_history;
  s.bookmarks = bookmarks;
  write_settings(paths_.config_path, s);
}

}  // namespace quillora::app
