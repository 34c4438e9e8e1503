#pragma once
// Reads a library file (an XML property list of the shape the Music app exports) in one pass over
// the file's bytes into a LibraryModel. The document type is skipped, never fetched, and no entity
// beyond the five predefined ones and character references is expanded. A malformed or truncated
// file gives no model and an error naming the line.

#include "library/librarymodel.h"

#include <QByteArray>
#include <QString>

namespace library {

class LibraryXmlReader {
public:
    static LibraryModelPtr readFile(const QString& path, QString* error);
    static LibraryModelPtr readBytes(const QByteArray& bytes, QString* error);
};

// The persistent ids of the library file are 16 hexadecimal digits; gives false when not.
bool parseHexPersistentID(const QString& text, quint64* out);

} // namespace library
