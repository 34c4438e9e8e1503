#pragma once
// The one message formatter of the program: log lines, the log window and alerts all use it.
// It understands the system's format language: %@ (any value's description), %{public}@ and
// %{private}@, the printf conversions d i u x X o c s f e g with flags, width, precision and the
// length modifiers h l ll q z, and %%. Text from outside (file names, tool output, error texts)
// is only ever passed as an argument, so a "%" inside it is shown as it is.

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace platform {

QString formatMessage(const QString& format, const QVariantList& args);

// The description of a value as %@ shows it: texts as they are, numbers in decimal,
// nothing as "(null)", lists and maps in brackets.
QString describe(const QVariant& value);

template <typename... Args> QString fmt(const QString& format, Args&&... args) {
    return formatMessage(format, QVariantList{QVariant::fromValue(std::forward<Args>(args))...});
}

} // namespace platform
