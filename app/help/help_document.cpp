#include "help/help_document.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include "help/html_references.h"

// Registers resources/help.qrc, whose object file nothing else refers to and
// a static link would leave out. Qt's macro must stand outside namespaces.
static void register_help_resource() { Q_INIT_RESOURCE(help); }

namespace quillora::app {
namespace {

// A pattern of the document's markup: letter case ignored, "." matching
// line breaks too.
QRegularExpression markup_pattern(const char* pattern) {
  return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption |
                                                               QRegularExpression::DotMatchesEverythingOption);
}

struct HelpPatterns {
  QRegularExpression title_element = markup_pattern(R"(<title\b[^>]*>(.*?)</title\s*>)");
  QRegularExpression link_element = markup_pattern(R"re(<a\s+href\s*=\s*"([^"]*)"[^>]*>(.*?)</a\s*>)re");
  QRegularExpression style_or_script_element = markup_pattern(R"(<(style|script)\b[^>]*>.*?</\1\s*>)");
  QRegularExpression anchor_element = markup_pattern(R"(<a\b[^>]*>.*?</a\s*>)");
  // Start and end tags that end a line, their names matched by prefix.
  QRegularExpression block_tag = markup_pattern(R"(</?(?:p|div|tr|td|table|tbody|h[1-6]|br|li)[^>]*>)");
  QRegularExpression any_tag = markup_pattern(R"(<[^>]+>)");
  // Line breaks as Unicode counts them: LF, CR, CR LF, VT, FF, FS, GS, RS,
  // NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
  QRegularExpression line_break{QStringLiteral("\r\n|[\n\r\x0B\x0C\x1C\x1D\x1E\u0085\u2028\u2029]")};
};

const HelpPatterns& patterns() {
  static const HelpPatterns p;
  return p;
}

// Text of an element: tags removed, references decoded, white space trimmed
// (QString::trimmed trims Unicode white space, U+3000 included).
QString element_text(QString inner) {
  inner.remove(patterns().any_tag);
  return decode_html_references(inner).trimmed();
}

}  // namespace

HelpDocument parse_help_html(const QString& html) {
  HelpDocument doc;

  const QRegularExpressionMatch title = patterns().title_element.match(html);
  doc.title = title.hasMatch() ? decode_html_references(title.capturedView(1)).trimmed()
                               : HELP_WINDOW_TITLE.toString();

  for (auto it = patterns().link_element.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    doc.links.append(HelpLink{decode_html_references(m.capturedView(1)).trimmed(), element_text(m.captured(2))});
  }

  QString body = html;
  body.remove(patterns().style_or_script_element);
  body.remove(patterns().anchor_element);
  body.replace(patterns().block_tag, QStringLiteral("\n"));
  body.remove(patterns().any_tag);
  body = decode_html_references(body);

  for (const QStringView raw : QStringView(body).split(patterns().line_break, Qt::SkipEmptyParts)) {
    const QStringView line = raw.trimmed();
    if (!line.isEmpty() && line != doc.title) doc.paragraphs.append(line.toString());
  }
  if (!doc.paragraphs.isEmpty() && doc.paragraphs.front() == u"软件说明") doc.paragraphs.removeFirst();
  return doc;
}

std::optional<QString> read_help_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  // Stateless: a sequence cut off at the end of the file is an error too.
  QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = decode(bytes);
  if (decode.hasError() || text.trimmed().isEmpty()) return std::nullopt;
  return text;
}

QString builtin_help_html() {
  static const bool registered = (register_help_resource(), true);
  (void)registered;
  QFile file(QStringLiteral(":/quillora/help.html"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString load_help_html(const QStringList& dirs) {
  for (const QString& dir : dirs) {
    if (dir.isEmpty()) continue;
    if (std::optional<QString> text = read_help_file(QDir(dir).filePath(HELP_FILE_NAME.toString()))) {
      return *std::move(text);
    }
  }
  return builtin_help_html();
}

std::optional<QUrl> help_link_url(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::TolerantMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"http" || scheme == u"https") {
    if (url.host().isEmpty()) return std::nullopt;
  } else if (scheme == u"mailto") {
    if (url.path().isEmpty()) return std::nullopt;
    // Only the addresses, a subject and a body: a field such as attach=
    // could make the mail program send a file of the user's.
    QUrlQuery kept;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
      const QString field = key.toLower();
      if (field == u"subject" || field == u"body") kept.addQueryItem(field, value);
    }
    QUrl out;
    out.setScheme(QStringLiteral("mailto"));
    out.setPath(url.path(QUrl::FullyDecoded));
    if (!kept.isEmpty()) out.setQuery(kept.query(QUrl::FullyEncoded));
    return out;
  } else {
    return std::nullopt;
  }
  return url;
}

}  // namespace quillora::app
