#pragma once
// Every child process the program starts is set up the same way: an argument vector (never a
// shell), the working folder "/" so a relative path in its output means nothing about ours,
// and standard input from the null device so it can never wait for a terminal.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace platform {

inline void prepareChildProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
}

} // namespace platform
