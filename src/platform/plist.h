#pragma once
// XML property lists, the format of the user defaults and of the small files the program keeps
// (usage counters, saved drives, player configurations). Values map to QVariant: bool, qint64,
// double, QString, QDateTime (UTC), QByteArray, QVariantList and QVariantMap. The reader never
// fetches a DTD or an external entity.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// What keeps the value from being written faithfully: a key or text holding a control character
// other than tab, line feed and carriage return, or U+FFFE or U+FFFF. nullopt when it can be.
std::optional<QString> unwritablePlistText(const QVariant& root);

QByteArray toXmlPlist(const QVariant& root);
std::optional<QVariant> fromXmlPlist(const QByteArray& xml, QString* error = nullptr);

// Writes through writeFileAtomically(): a reader sees the old file or the new one, never a part,
// and a write that fails (a full disk, a read-only folder) leaves the old file as it was and
// answers false with the reason, logged. A value unwritablePlistText() objects to is refused the
// same way.
bool writePlistFile(const QString& path, const QVariant& root, QString* error = nullptr);
std::optional<QVariant> readPlistFile(const QString& path, QString* error = nullptr);

} // namespace platform
