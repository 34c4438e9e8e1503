/*
 * Copies the files built into the program to a folder, links the system tools beside them and
 * writes the version file last. install() drives it: files() gives the order, contents() the
 * bytes, and placeFile() puts each one in place. The first failure ends the run with its reason,
 * and what was placed before stays. A repeated run finds those files identical and merely sets
 * their mode again.
 */
#include "services/scriptspackage.h"

#include "platform/format.h"
#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using platform::fmt;

namespace app {

namespace {

const QString kResourceFolder = QStringLiteral(":/quiven/scripts");

// Whether anything, a dangling link included, has this name.
bool nameTaken(const QString& path) {
    // lstat() looks at the link itself, so a link whose target is gone still counts as taken.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString systemError() {
    // Reads errno, so it has to be called before another system call can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// std::rename() replaces an existing target in one step, where QFile::rename() would refuse.
// `error` must not be null; it is written only on failure.
bool renameFile(const QString& from, const QString& to, QString* error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = fmt(QStringLiteral("Could not move %@ to %@: %@"), from, to, systemError());
    return false;
}

// Writes the bytes under a temporary name beside the target, with the mode, and renames the
// result into place. A differing file already there becomes "<name>.old".
bool placeFile(const QString& target, const QByteArray& bytes, QFile::Permissions mode, bool* keptOld,
               QString* error) {
    *keptOld = false;
    QFile existing(target);
    const bool present = nameTaken(target);
    // Something present that cannot be opened for reading, a folder for instance, counts as
    // differing and is moved aside below.
    if (present && existing.open(QIODevice::ReadOnly)) {
        const bool same = existing.readAll() == bytes;
        existing.close();
        // Reading follows links, so equal bytes are not enough: a link to an identical file is
        // still replaced by a real file.
        if (same && QFileInfo(target).isFile() && !QFileInfo(target).isSymLink()) {
            // Equal contents may still carry another mode, so a lost execute permission is
            // restored here.
            if (QFile::setPermissions(target, mode))
                return true;
            *error = fmt(QStringLiteral("Could not set the mode of %@"), target);
            return false;
        }
    }
    // In the target's own folder, because rename() cannot move a file across file systems.
    const QString temporary = target + QStringLiteral(".quiven-new");
    // An interrupted run may have left this name behind, and NewOnly below refuses an existing
    // file.
    QFile::remove(temporary);
    QFile out(temporary);
    // The flush brings out write errors, such as a full disk, while the target is still untouched.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size() ||
        !out.flush()) {
        *error = fmt(QStringLiteral("Could not write %@: %@"), temporary, out.errorString());
        out.close();
        QFile::remove(temporary);
        return false;
    }
    out.close();
    // Set before the rename, so a script never stands under its final name without its execute
    // permission.
    if (!QFile::setPermissions(temporary, mode)) {
        *error = fmt(QStringLiteral("Could not set the mode of %@"), temporary);
        QFile::remove(temporary);
        return false;
    }
    if (present) {
        const QString old = target + QStringLiteral(".old");
        // Only one earlier copy is kept: an "<name>.old" from a previous run gives way to the file
        // now being replaced.
        if (nameTaken(old) && !QFile::remove(old)) {
            *error = fmt(QStringLiteral("Could not remove %@"), old);
            QFile::remove(temporary);
            return false;
        }
        if (!renameFile(target, old, error)) {
            QFile::remove(temporary);
            return false;
        }
        *keptOld = true;
    }
    if (!renameFile(temporary, target, error)) {
        QFile::remove(temporary);
        // The user's file goes back where it was.
        if (*keptOld)
            std::rename(QFile::encodeName(target + QStringLiteral(".old")).constData(),
                        QFile::encodeName(target).constData());
        return false;
    }
    return true;
}

} // namespace

const QString ScriptsPackage::kVersionFile = QStringLiteral("version.txt");

QStringList ScriptsPackage::files() {
    // The version file is taken out of the sorted list and appended, which puts it last whatever
    // the other names are. It is appended even if the resource folder is empty.
    QStringList names = QDir(kResourceFolder).entryList(QDir::Files, QDir::Name);
    names.removeAll(kVersionFile);
    names << kVersionFile;
    return names;
}

QByteArray ScriptsPackage::contents(const QString& name) {
    // Keeps the lookup inside the resource folder: a name such as "../x" gets empty bytes.
    if (name.contains(QLatin1Char('/')))
        return {};
    QFile f(kResourceFolder + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString ScriptsPackage::version() {
    QString text = QString::fromUtf8(contents(kVersionFile));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}

QStringList ScriptsPackage::linkedTools() {
    return {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
}

ScriptsPackage::Outcome ScriptsPackage::install(const QString& folder) {
    Outcome outcome;
    // Noted before mkpath(), since afterwards the folder exists either way. A folder that was
    // already there keeps the mode its owner gave it.
    const bool existed = QFileInfo(folder).isDir();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        outcome.error = fmt(QStringLiteral("Could not create the scripts folder %@"), folder);
        return outcome;
    }
    if (!existed)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QFile::Permissions scriptMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions fileMode = QFile::ReadOwner | QFile::WriteOwner;
    const QStringList names = files();
    // files() always names the version file, so a list of one means there are no scripts.
    if (names.size() < 2) {
        outcome.error = QStringLiteral("The program holds no scripts to install.");
        return outcome;
    }
    // Everything but the version first; the tools' links go in before the version too.
    for (const QString& name : names) {
        if (name == kVersionFile)
            continue;
        bool keptOld = false;
        if (!placeFile(folder + QLatin1Char('/') + name, contents(name), scriptMode, &keptOld, &outcome.error))
            return outcome;
        if (keptOld)
            outcome.keptOld << name;
    }
    for (const QString& tool : linkedTools()) {
        const QString link = folder + QLatin1Char('/') + tool;
        // This includes the links of an earlier install, so a second run reports them as notes and
        // not as linked.
        if (nameTaken(link)) {
            outcome.notes << fmt(QStringLiteral("%@ is already in the scripts folder and was left as it is."), tool);
            continue;
        }
        const QString system = QStandardPaths::findExecutable(tool);
        if (system.isEmpty()) {
            // A missing tool is only a note and the install can still succeed; a link that cannot
            // be made ends it.
            outcome.notes << fmt(QStringLiteral("%@ was not found on this system: install it to use it."), tool);
            continue;
        }
        if (!QFile::link(system, link)) {
            outcome.error = fmt(QStringLiteral("Could not link %@ to %@"), link, system);
            return outcome;
        }
        outcome.linked << tool;
    }
    bool keptOld = false;
    // Until this point the folder keeps its former version file, or none, so after a failure above
    // an upgrade still reads as the old version. The replaced version file is not listed in
    // `keptOld`.
    if (!placeFile(folder + QLatin1Char('/') + kVersionFile, contents(kVersionFile), fileMode, &keptOld,
                   &outcome.error))
        return outcome;
    outcome.ok = true;
    return outcome;
}

} // namespace app
