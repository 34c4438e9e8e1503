#pragma once
// The scripts and tools the program ships for the user's scripts folder: the e-mail reports, the
// two artwork embedders and "version.txt", built into the program, and links named "ffmpeg" and
// "ffprobe" to the system's own tools.
//
// The installer never leaves a half-installed folder that reads as installed: every file is
// written under a temporary name and renamed into place, and "version.txt", the sign that the
// package is there, comes last. A file the user changed is kept beside the new one as
// "<name>.old"; a tool the user placed under a link's name is left alone.

#include <QString>
#include <QStringList>

namespace app {

class ScriptsPackage {
public:
    static const QString kVersionFile; // "version.txt"

    // The shipped files by name, "version.txt" last.
    static QStringList files();
    // The shipped bytes of one file; empty for a name that is not shipped.
    static QByteArray contents(const QString& name);
    // The version "version.txt" carries, line ends removed.
    static QString version();
    // The tools linked into the folder.
    static QStringList linkedTools();

    struct Outcome {
        bool ok = false;
        QString error;       // why the install failed
        QStringList keptOld; // files the user had changed, now "<name>.old"
        QStringList linked;  // tools linked
        QStringList notes;   // what was left alone and why
    };

    // Installs into the folder (created private to the user when missing).
    static Outcome install(const QString& folder);
};

} // namespace app
