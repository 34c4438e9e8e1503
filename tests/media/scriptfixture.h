#pragma once
// User scripts written by the tests: small shell programs in the scripts folder that record the
// arguments they were given (each ended by a NUL, so every byte is kept) and can wait for a
// file before they end.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace scripttest {

// Writes an executable script of this user that no one else may change.
inline bool writeScript(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("#!/bin/sh\n" + body) < 0)
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// The shell text that appends every argument, NUL-ended, to the log.
inline QByteArray recordArguments(const QString& log) {
    return "printf '%s\\0' \"$@\" >> '" + QFile::encodeName(log) + "'\n";
}

// The same with the count of the arguments first, for calls whose number of arguments varies.
inline QByteArray recordCountedArguments(const QString& log) {
    return "printf '%s\\0' \"$#\" \"$@\" >> '" + QFile::encodeName(log) + "'\n";
}

// The shell text that waits until the file exists.
inline QByteArray waitFor(const QString& file) {
    return "while [ ! -e '" + QFile::encodeName(file) + "' ]; do sleep 0.05; done\n";
}

// The argument lists the script recorded, each call's arguments split off by count.
inline QList<QStringList> recordedCalls(const QString& log, int argumentsPerCall) {
    QFile f(log);
    QList<QStringList> calls;
    if (!f.open(QIODevice::ReadOnly))
        return calls;
    QStringList args;
    for (const QByteArray& a : f.readAll().split('\0'))
        args << QString::fromUtf8(a);
    args.removeLast(); // after the last NUL
    for (qsizetype i = 0; i + argumentsPerCall <= args.size(); i += argumentsPerCall)
        calls << args.mid(i, argumentsPerCall);
    return calls;
}

// The argument lists recorded with their counts, one per call.
inline QList<QStringList> recordedCountedCalls(const QString& log) {
    const QList<QStringList> all = recordedCalls(log, 1);
    QList<QStringList> calls;
    for (qsizetype i = 0; i < all.size();) {
        const qsizetype count = all.at(i).constFirst().toLongLong();
        QStringList call;
        for (qsizetype k = i + 1; k <= i + count && k < all.size(); ++k)
            call << all.at(k).constFirst();
        calls << call;
        i += count + 1;
    }
    return calls;
}

} // namespace scripttest
