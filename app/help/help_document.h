// The help document: where it is found, and how its HTML becomes the parts
// the help window lays out (a title, paragraphs of plain text, links).
// Plain functions over Qt's core types: no widget, any thread.
//
// The HTML is read with a few patterns, not rendered: a user or distributor
// writes it by hand, and the window shows only text and links.
#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

namespace quillora::app {

// The file name of the help document, in the data directory or beside the
// program.
inline constexpr QStringView HELP_FILE_NAME = u"说明.html";
// The window's title, and the heading of a document without a title.
inline constexpr QStringView HELP_WINDOW_TITLE = u"Quillora说明";

struct HelpLink {
  QString address;  // as written, character references decoded, trimmed
  QString label;    // the anchor's text without tags, trimmed; may be empty
  bool operator==(const HelpLink&) const = default;
};

struct HelpDocument {
  QString title;
  QStringList paragraphs;
  QList<HelpLink> links;  // in document order
};

// Parses help HTML. Tag names and patterns ignore case and run across
// lines; character references are decoded as HTML5 defines them.
// - title: the first title element's text, trimmed; HELP_WINDOW_TITLE
//   without one;
// - links: every anchor whose start tag begins with "a", white space and an
//   href attribute in double quotes;
// - paragraphs: the text without style and script elements and without
//   anchors (links are shown apart), broken into lines at every tag whose
//   name begins with p, div, tr, td, table, tbody, h1 to h6, br or li (so
//   pre counts as p and link as li) and at the text's own line breaks, other
//   tags removed; each line trimmed of Unicode white space, empty lines and
//   lines equal to the title dropped, and then a first line "软件说明".
HelpDocument parse_help_html(const QString& html);

// The text of a help file, or nothing when it is missing, unreadable, not
// valid UTF-8 (strictly: no overlong forms, surrogates or cut sequences) or
// empty or white space only. A leading byte-order mark is dropped.
std::optional<QString> read_help_file(const QString& path);

// The help document: HELP_FILE_NAME in the first of dirs where
// read_help_file accepts it, else the document built into the program.
QString load_help_html(const QStringList& dirs);

// The document built into the program (resources/说明.html).
QString builtin_help_html();

// The address a help link may open: only http and https addresses with a
// host, and mailto addresses with a recipient, of which only the
// addresses, the subject and the body are kept. Anything else (file: and
// other schemes, UNC and drive paths, program names) gives nothing, since
// a help file placed by anyone must not make the desktop run a program.
std::optional<QUrl> help_link_url(const QString& address);

}  // namespace quillora::app
