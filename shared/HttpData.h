#pragma once
// Text routines for what pages send and what the service answers: reading a named parameter,
// URL decoding, JSON string escaping and the double-byte test of the ANSI code page.

#include <QString>
#include <QStringView>

namespace HttpData {

// The value of parameter `name` in a query text ("/path?a=1&b=2"), a message text ("a=1&b=2")
// or a POST body: the text after the first "?" (the whole text when there is none; nothing for
// a bare path that begins with "/") is read as pieces between "&"; a piece matches when it
// begins with the name and "=" (exact case). The value loses surrounding spaces and is
// URL-decoded. The last matching piece wins; no match gives the empty text. One pass over the
// text, without copying it.
QString GetUrlParam(const QString& text, const QString& name);

// The text without its leading and trailing spaces (U+0020 only: tabs and other blanks stay).
QStringView TrimSpaces(QStringView text);

// "+" becomes a space; "%XX" escapes become bytes, sequences of them are read as UTF-8.
// A "%" without two hex digits after it stays as it is; an invalid UTF-8 sequence gives U+FFFD.
QString UrlDecode(const QString& text);

// Makes text safe between the double quotes of a JSON string: TAB, LF, CR, backslash, double
// quote and slash get backslash escapes; every other control character (U+0000 to U+001F) and
// a character that is double-byte in the ANSI code page become \uXXXX (upper-case hex);
// everything else passes unchanged.
QString JsonEscape(const QString& text);

// True when some character of the text takes two bytes in the ANSI code page.
bool HasWideChars(const QString& text);

} // namespace HttpData
