/*
 * Works out folder paths from the environment and the user's user-dirs.dirs file. The constructor
 * settles the fixed paths once, home first, because the fallbacks for the XDG and documents
 * folders are built on it. The base for removable media is looked up afresh at each call instead,
 * since mounts come and go while the program runs. Nothing here creates a folder.
 */
#include "platform/locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace platform {

namespace {

// Unset, empty and relative values give the fallback. Cleaning also drops a trailing slash:
// "/data/" becomes "/data", so the caller can append '/' and a name.
QString xdg(const QProcessEnvironment& env, const char* name, const QString& fallback) {
    const QString v = env.value(QString::fromLatin1(name));
    // The XDG rules ignore relative values.
    return (!v.isEmpty() && QDir::isAbsolutePath(v)) ? QDir::cleanPath(v) : fallback;
}

// The documents folder from user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents"), else ~/Documents.
QString documentsFolder(const QString& configHome, const QString& home) {
    QFile f(configHome + QStringLiteral("/user-dirs.dirs"));
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&f);
        static const QRegularExpression re(QStringLiteral("^\\s*XDG_DOCUMENTS_DIR\\s*=\\s*\"([^\"]*)\""));
        while (!in.atEnd()) {
            const auto m = re.match(in.readLine());
            if (m.hasMatch()) {
                QString p = m.captured(1);
                p.replace(QStringLiteral("$HOME"), home);
                // A value that is the home folder itself, such as "$HOME/", is passed over like a
                // relative one, and the search goes on with the next lines.
                if (QDir::isAbsolutePath(p) && QDir::cleanPath(p) != QDir::cleanPath(home))
                    return QDir::cleanPath(p);
            }
        }
    }
    return home + QStringLiteral("/Documents");
}

} // namespace

Locations Locations::fromEnvironment() {
    return Locations(QProcessEnvironment::systemEnvironment());
}

Locations::Locations(const QProcessEnvironment& env) {
    home_ = QDir::cleanPath(env.value(QStringLiteral("HOME"), QDir::homePath()));
    user_ = env.value(QStringLiteral("USER"));
    // home_ must be cleaned by now: with a trailing slash fileName() would be empty. "/home/ann"
    // gives "ann".
    if (user_.isEmpty())
        user_ = QFileInfo(home_).fileName();
    const QString dataHome = xdg(env, "XDG_DATA_HOME", home_ + QStringLiteral("/.local/share"));
    const QString cacheHome = xdg(env, "XDG_CACHE_HOME", home_ + QStringLiteral("/.cache"));
    const QString configHome = xdg(env, "XDG_CONFIG_HOME", home_ + QStringLiteral("/.config"));
    const QString id = QString::fromLatin1(bundleIdentifier);
    support_ = dataHome + '/' + id;
    caches_ = cacheHome + '/' + id;
    scripts_ = support_ + QStringLiteral("/Scripts");
    defaults_ = configHome + '/' + id + QStringLiteral(".plist");
    documents_ = documentsFolder(configHome, home_);
    mediaRoot_ = env.value(QStringLiteral("QUIVEN_MEDIA_ROOT"));
}

QString Locations::removableMediaBase() const {
    if (!mediaRoot_.isEmpty())
        return mediaRoot_.endsWith('/') ? mediaRoot_ : mediaRoot_ + '/';
    const QString runMedia = QStringLiteral("/run/media/") + user_ + '/';
    const QString media = QStringLiteral("/media/") + user_ + '/';
    // Prefer where something is mounted now, then whichever base exists.
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (info.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QByteArray all = info.readAll();
        // The leading space ties the match to the start of a field, and the closing slash demands
        // something below the base: a mount on /run/media/ann/CARD counts, one on
        // /mnt/run/media/ann/CARD does not.
        if (all.contains(" " + runMedia.toUtf8()))
            return runMedia;
        if (all.contains(" " + media.toUtf8()))
            return media;
    }
    if (QFileInfo(QStringLiteral("/run/media/") + user_).isDir())
        return runMedia;
    return media;
}

} // namespace platform
