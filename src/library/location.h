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
