#pragma once
// Writing and keeping the files the program keeps its settings and records in, so that no fault
// of the disk and no damaged file loses what the person had.

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file with these bytes in one step: a reader sees the old file or the whole new one.
// Every write is checked and the new file reaches the disk before it takes the name, so a full
// disk or an I/O error leaves the old file as it was (false, the reason in error). The folder is
// flushed after the rename.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Keeps a copy of a damaged file beside it before the program goes on without what it held:
// "<name>.damaged", then "<name>.damaged.2", "<name>.damaged.3" and so on, never replacing a copy
// kept before. A copy already kept with the same bytes is answered instead of a new one, so a file
// found damaged at every start is kept once. Empty when no copy could be made (why in error).
QString keepDamagedCopy(const QString& path, QString* error = nullptr);

} // namespace platform
