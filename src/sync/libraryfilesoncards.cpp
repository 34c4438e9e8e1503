#include "sync/libraryfilesoncards.h"

#include "core/cardnames.h"
#include "core/settings.h"
#include "core/sidedatabases.h"
#include "platform/dispatch.h"
#include "platform/foundationtext.h"
#include "player/drivenames.h"
#include "player/playerfiles.h"
#include "sync/changemarking.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace syncengine {

namespace {

std::optional<QString> resolvedPath(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

bool plainLevel(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// A source as the rows and native locations may give it: a "file://" text is its path.
QString plainPath(QString source) {
    // Nearly every source is a plain path: a search for the colon alone is far cheaper than one
    // for the whole text, and finds every text the removal would change.
    if (!source.contains(QLatin1Char(':')))
        return source;
    return source.remove(QStringLiteral("file://"));
}

struct CardAt {
    QString real;
    quint64 device;
};

// The real path of each folder that lies on one of the cards (by its device, or as a card's root
// or below it); none for the others. Nearly all the time goes to one lstat per folder, and a
// library has about as many folders as albums: the folders are shared out in runs (an artist's
// albums stay together, so their upper levels are resolved once per run) among a few threads,
// each with its own cache, all joined before the answer.
std::vector<std::optional<QString>> foldersOnCards(const QStringList& folders, const QStringList& realRoots,
                                                   const QList<quint64>& devices) {
    std::vector<std::optional<QString>> out(size_t(folders.size()));
    const auto resolve = [&](qsizetype begin, qsizetype end) {
        RealFolders reals;
        reals.reserve(end - begin);
        for (qsizetype f = begin; f < end; ++f) {
            std::optional<quint64> device;
            const std::optional<QString> real = reals.of(folders.at(f), &device);
            struct ::stat st {};
            // The level's own lstat told its device where it found no link: no second walk
            // of the whole path for it.
            if (real && !device && ::stat(QFile::encodeName(*real).constData(), &st) == 0)
                device = quint64(st.st_dev);
            if (real && device)
                for (qsizetype i = 0; i < realRoots.size() && !out[size_t(f)]; ++i)
                    if (*device == devices.at(i) || *real == realRoots.at(i) ||
                        player::PlayerFiles::isBelow(realRoots.at(i), *real))
                        out[size_t(f)] = real;
        }
    };
    // A few hundred folders are not worth a thread.
    constexpr qsizetype kFoldersPerLane = 512;
    const qsizetype lanes = qsizetype(platform::lanesFor(size_t(folders.size()), kFoldersPerLane, 4));
    const qsizetype run = (folders.size() + lanes - 1) / lanes;
    platform::runLanes(size_t(lanes), [&](size_t lane) {
        const qsizetype begin = std::min(folders.size(), qsizetype(lane) * run);
        resolve(begin, std::min(folders.size(), begin + run));
    });
    return out;
}

} // namespace

std::optional<QString> RealFolders::of(const QString& folder, std::optional<quint64>* device) {
    if (device)
        device->reset();
    if (!folder.startsWith(QLatin1Char('/')))
        return resolvedPath(folder);
    if (folder == QLatin1String("/"))
        return folder;
    const auto it = known_.constFind(folder);
    if (it != known_.cend()) {
        if (device)
            *device = it->device;
        return it->real;
    }
    Known found;
    const QString name = platform::lastPathComponent(folder);
    if (!plainLevel(name)) {
        found.real = resolvedPath(folder);
    } else if (const std::optional<QString> parent =
                   of(platform::stringByDeletingLastPathComponent(folder))) {
        const QString joined =
            *parent == QLatin1String("/") ? *parent + name : *parent + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(joined);
        struct ::stat st {};
        if (encoded.size() >= PATH_MAX) {
            found.real = resolvedPath(folder);
        } else if (::lstat(encoded.constData(), &st) != 0) {
            found.real = std::nullopt; // realpath fails there too: a level is missing or no folder
        } else if (S_ISLNK(st.st_mode)) {
            found.real = resolvedPath(folder);
        } else {
            found.real = joined;
            found.device = quint64(st.st_dev);
        }
    }
    known_.insert(folder, found);
    if (device)
        *device = found.device;
    return found.real;
}

bool LibraryFilesOnCards::Files::contains(const QString& path) const {
    if (count == 0)
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    struct ::stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        return false;
    if (inodes.contains({quint64(st.st_dev), quint64(st.st_ino)}))
        return true;
    // The card's driver may number a file anew once it has let go of it: the path decides then.
    const std::optional<QString> folder = resolvedPath(platform::stringByDeletingLastPathComponent(path));
    return folder &&
           paths.contains((*folder + QLatin1Char('/') + platform::lastPathComponent(path)).toCaseFolded());
}

LibraryFilesOnCards::LibraryFilesOnCards(LibraryFiles libraryFiles, CardRoots cardRoots)
    : libraryFiles_(std::move(libraryFiles)), cardRoots_(std::move(cardRoots)) {}

void LibraryFilesOnCards::newSync() {
    std::lock_guard lock(mutex_);
    fresh_ = false;
}

QStringList LibraryFilesOnCards::cardIdentity(QStringList* realRoots, QList<quint64>* devices) const {
    QStringList identity;
    const QStringList roots = cardRoots_ ? cardRoots_() : QStringList();
    for (const QString& root : roots) {
        struct ::stat st {};
        if (root.isEmpty() || ::stat(QFile::encodeName(root).constData(), &st) != 0)
            continue;
        const std::optional<QString> real = resolvedPath(root);
        if (!real || realRoots->contains(*real))
            continue;
        // Only a card that is there: the folder a card left behind lies on this system's disk,
        // whose every file would then count as one on the card.
        struct ::stat above {};
        if (::stat(QFile::encodeName(*real + QStringLiteral("/..")).constData(), &above) != 0 ||
            (above.st_dev == st.st_dev && above.st_ino != st.st_ino))
            continue;
        realRoots->append(*real);
        devices->append(quint64(st.st_dev));
        identity << *real + QLatin1Char(':') + QString::number(quint64(st.st_dev));
    }
    return identity;
}

std::shared_ptr<const LibraryFilesOnCards::Files> LibraryFilesOnCards::gather(const MoreSources& more,
                                                                              bool* gathered) {
    if (gathered)
        *gathered = false;
    std::lock_guard lock(mutex_);
    QStringList realRoots;
    QList<quint64> devices;
    const QStringList identity = cardIdentity(&realRoots, &devices);
    if (fresh_ && files_ && identity == identity_)
        return files_;

    auto files = std::make_shared<Files>();
    if (!realRoots.isEmpty()) {
        QStringList sources = libraryFiles_ ? libraryFiles_() : QStringList();
        if (more)
            sources += more();
        // Tracks of an album share a folder: each folder is resolved and looked at once, and only
        // the files of a folder on a card are looked at themselves.
        struct Source {
            QString path;
            qsizetype folder; // in `folders`
        };
        std::vector<Source> plain;
        plain.reserve(size_t(sources.size()));
        QStringList folders;
        {
            QHash<QString, qsizetype> folderAt;
            // Most albums have a folder of their own: sized once, not grown step by step.
            folderAt.reserve(sources.size() / 2);
            for (const QString& given : sources) {
                QString source = plainPath(given);
                if (!source.startsWith(QLatin1Char('/')))
                    continue;
                const QString folder = platform::stringByDeletingLastPathComponent(source);
                auto it = folderAt.constFind(folder);
                if (it == folderAt.constEnd()) {
                    it = folderAt.insert(folder, folders.size());
                    folders << folder;
                }
                plain.push_back({std::move(source), it.value()});
            }
        }
        const std::vector<std::optional<QString>> onCard = foldersOnCards(folders, realRoots, devices);
        for (const Source& source : plain) {
            const std::optional<QString>& folder = onCard[size_t(source.folder)];
            if (!folder)
                continue;
            const QString file = *folder + QLatin1Char('/') + platform::lastPathComponent(source.path);
            const QString folded = file.toCaseFolded();
            if (files->paths.contains(folded))
                continue;
            struct ::stat st {};
            // A track whose file is missing has nothing on the card to keep.
            if (::stat(QFile::encodeName(file).constData(), &st) != 0 || S_ISDIR(st.st_mode))
                continue;
            files->paths.insert(folded);
            files->inodes.insert({quint64(st.st_dev), quint64(st.st_ino)});
        }
        files->count = files->paths.size();
    }
    files_ = files;
    identity_ = identity;
    fresh_ = true;
    if (gathered)
        *gathered = true;
    return files_;
}

bool LibraryFilesOnCards::contains(const QString& path) const {
    std::shared_ptr<const Files> files;
    {
        std::lock_guard lock(mutex_);
        files = files_;
    }
    return files && files->contains(path);
}

qsizetype LibraryFilesOnCards::countBelow(const QString& folder) const {
    std::shared_ptr<const Files> files;
    {
        std::lock_guard lock(mutex_);
        files = files_;
    }
    if (!files || files->isEmpty())
        return 0;
    const std::optional<QString> real = resolvedPath(folder);
    if (!real)
        return 0;
    const QString prefix = (*real + QLatin1Char('/')).toCaseFolded();
    qsizetype count = 0;
    for (const QString& path : files->paths)
        if (path.startsWith(prefix))
            ++count;
    return count;
}

QStringList keptFilesCardRoots(const core::Settings& settings, player::DriveNames& names) {
    if (settings.get(core::keys::Mtpdevice))
        return {};
    return {names.dapMountedDrive(1), names.dapMountedDrive(2)};
}

std::optional<qint64> libraryFilesBelow(core::SideDatabases& databases, const LibraryFilesOnCards* kept,
                                        int side, const QString& folder) {
    // Keys are the destination paths as the card compares them: a range of keys is everything below.
    const QString prefix = core::cardNameKey(folder) + QLatin1Char('/');
    const QString upper = ChangeMarking::prefixUpperBound(prefix);
    std::optional<qint64> count;
    databases.inDatabase(side, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(
            QStringLiteral("select count(*) from `items` where sourceFile<>'' and isDirectory=0 and "
                           "key >= ? and key < ?"),
            {prefix, upper});
        if (r.next())
            count = r.longLongInt(0);
    });
    // The library's own files there count too, whether or not a synced playlist holds them.
    if (count && kept)
        *count += kept->countBelow(folder);
    return count;
}

} // namespace syncengine
