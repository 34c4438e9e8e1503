#pragma once
// Small executables written into a test's scripts folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace webscriptstest {

// Writes an executable sh script with the body, private to the user (or with the mode given).
inline bool writeScript(const QString& path, const QByteArray& body,
                        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(mode);
}

// A script that appends its arguments to the record file, each ended by a NUL.
inline QByteArray recordingBody(const QString& record) {
    return "printf '%s\\0' \"$@\" >> '" + record.toUtf8() + "'\nprintf '\\n' >> '" + record.toUtf8() + "'\n";
}

// The calls a recording script saw: one list of arguments per call.
inline QList<QStringList> recordedCalls(const QString& record) {
    QFile f(record);
    QList<QStringList> calls;
    if (!f.open(QIODevice::ReadOnly))
        return calls;
    QStringList args;
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i) == '\0') {
            args << QString::fromUtf8(all.mid(start, i - start));
            start = i + 1;
        } else if (all.at(i) == '\n' && start == i) {
            calls << args;
            args.clear();
            start = i + 1;
        }
    }
    return calls;
}

} // namespace webscriptstest
