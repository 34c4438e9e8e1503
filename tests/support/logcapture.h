#pragma once
// Turns the log channels on and records every line they print for the life of the object.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whether a line holding the text was printed.
    bool saw(const QString& text) const;
    // The lines holding the text, in order.
    QStringList linesWith(const QString& text) const;

private:
    QtMessageHandler previous_;
};

} // namespace testsupport
