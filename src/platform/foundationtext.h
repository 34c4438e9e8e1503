#pragma once
// Text behaviour that names on the player depend on. Players already hold files named by the
// original desktop platform's string routines, and a name that comes out differently here makes
// a sync treat the file as a new one. So these are written from that platform's rules, one case
// at a time, never with a general-purpose transliterator: ICU's Latin-ASCII rules, for one,
// turn "ß" into "ss" and "€" into "EUR", where the names on the players have "s" and "?".
//
// Every operation works on the text as it is: there is no Unicode normalisation anywhere, so a
// precomposed "é" and an "e" followed by a combining accent stay different texts.

#include <QString>

namespace platform {

// Lossy conversion to 7-bit ASCII, one UTF-16 unit at a time:
// - ASCII stays;
// - U+00A0 to U+00FF follow a fixed table ("ß" -> "s", "Æ" -> "AE", "Ð" -> "TH", "©" -> "(C)",
//   "½" -> "1-2", "÷" -> "-"; some, such as "§", "°", "µ" and "·", give nothing); no unit other
//   than "/" and "\" themselves ever gives either, since a name must stay one name;
// - a space separator becomes " ", "…" becomes "...";
// - a canonically decomposable character becomes the first character of its full decomposition,
//   itself taken through these rules again ("É" -> "E", "Ǣ" -> "AE");
// - a surrogate pair becomes one "?", and everything else "?".
QString lossyASCII(const QString& text);

// Capitalisation, one code point at a time: the full title-case mapping when the last character
// before it that is not case-ignorable was not a cased letter (or there is none), otherwise the
// full lower-case mapping. Case-ignorable here means the categories Mn, Me, Cf, Lm and Sk and the
// three characters U+0027, U+00AD and U+2019, so "Hell's" stays, "x.MP3" gives "X.Mp3" and
// "49ERS" gives "49Ers".
QString capitalizedString(const QString& text);

// Full case mappings, without a locale: "ß" upper-cases to "SS".
QString uppercaseString(const QString& text);
QString lowercaseString(const QString& text);

// White space for trimming: the space separators (category Zs) and the tab.
bool isTrimmedWhitespace(char16_t unit);
QString trimmingLeadingWhitespace(const QString& text);
QString trimmingWhitespace(const QString& text);

// The last component: the text after the last "/" (the whole text when it has none).
QString lastPathComponent(const QString& path);
// The extension: what follows the last "." of the last component, unless that "." starts the
// component; "" when there is none ("a/b.c/d" and "a/.profile" have none, "x." has "").
QString pathExtension(const QString& path);
// The path without its last "." and what follows it, under the same rule; unchanged when the
// last component has no such ".".
QString stringByDeletingPathExtension(const QString& path);
// The path without its last component and the "/" before it ("" when it has no "/").
QString stringByDeletingLastPathComponent(const QString& path);

} // namespace platform
