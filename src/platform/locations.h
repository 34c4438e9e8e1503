#pragma once
// Every folder the program uses, derived once from HOME and the XDG variables. Tests build one
// rooted in a temporary folder.

#include <QProcessEnvironment>
#include <QString>

namespace platform {

class Locations {
public:
    // From the process environment.
    static Locations fromEnvironment();
    explicit Locations(const QProcessEnvironment& env);

    static constexpr const char* bundleIdentifier = "com.kel-vor.Quiven";

    const QString& home() const { return home_; }
    // The application support folder: side databases, known-player list, saved drives.
    const QString& applicationSupport() const { return support_; }
    // The caches folder of the bundle identifier (the parent of "playlists", "albumart", ...).
    const QString& caches() const { return caches_; }
    const QString& documents() const { return documents_; }
    // The user's scripts and tools (the stand-in for Application Scripts).
    const QString& scripts() const { return scripts_; }
    const QString& userDefaultsFile() const { return defaults_; }
    const QString& userName() const { return user_; }

    // The folder under which removable media are mounted for this user, ending in "/":
    // /run/media/USER/ or /media/USER/, whichever this system uses.
    QString removableMediaBase() const;

private:
    QString home_, support_, caches_, documents_, scripts_, defaults_, user_, mediaRoot_;
};

} // namespace platform
