// Decoding of HTML character references (&amp;, &#20013;, &#x4e00;, &notin;
// and the rest) in text, by the rules of the HTML standard for text outside
// attributes. Plain functions over QString, for any thread.
#pragma once

#include <QString>
#include <QStringView>

namespace quillora::app {

// The text with every character reference replaced by what it stands for:
// - named: the longest name of the standard's table of 2,231 that the text
//   spells at that place; the names the standard also accepts without a
//   semicolon count without one (&ampx is "&x", &notit; is "¬it;");
// - numeric, decimal or hexadecimal, semicolon optional: 0, surrogates and
//   numbers above U+10FFFF give U+FFFD; 0x80 to 0x9F give the characters
//   of Windows-1252 that the standard names for them (&#x93; is "“");
//   every other number, controls and noncharacters included, its own
//   character.
// An ampersand that starts no reference stays as it is.
QString decode_html_references(QStringView text);

}  // namespace quillora::app
