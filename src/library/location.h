#pragma once
// The file path behind a library "Location" (a file URL text, "file://localhost/..." in older
// library files).

#include <QString>

#include <optional>

namespace library {

// The decoded path, or none with the reason when the text is not a file URL, holds a broken
// percent escape, or decodes to bytes that are not UTF-8. Such a track is an error of its own:
// it must never be treated as a missing path that other tracks could share.
std::optional<QString> filePathFromLocation(const QString& location, QString* error = nullptr);
// The same, given percentDecodeStrict of the whole location (a scan has it already): the URL's
// prefix holds no escape, so the path is the decoded text after it.
std::optional<QString> filePathFromLocation(const QString& location, const std::optional<QString>& decoded,
                                            QString* error = nullptr);

// Strict percent-decoding of UTF-8 text: none when an escape is broken or the bytes are not UTF-8.
std::optional<QString> percentDecodeStrict(const QString& text);

// The file a path names when it is written in the other Unicode normal form: a library made on a
// Mac holds accented names decomposed (NFD), its files copied here may hold either form, and
// Linux file systems, unlike the Mac's, tell the two apart. The whole path in NFC, then in NFD,
// where that differs from the path and something exists there; none otherwise (an ASCII path has
// one form). For a file the path does not find: every form costs a look at the file system.
std::optional<QString> pathInOtherNormalForm(const QString& path);

// "file:///localhost", "file://localhost" and "file:/localhost" removed (in that order), then
// percent-decoded; the text as it came when the decoding fails.
QString displayPathOfFolderURL(const QString& text);

// Whether a name from the library can stand as one component of a path as it is: not empty, not
// "." or "..", and without "/" or NUL. Anything else would name another folder or none.
bool isPlainPathComponent(const QString& name);

// The name as one path component: a plain name unchanged; otherwise "/" and NUL become "_", and
// an empty name, "." or ".." becomes as many "_" (at least one).
QString safePathComponent(const QString& name);

} // namespace library
