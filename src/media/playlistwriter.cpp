#include "media/playlistwriter.h"

#include "core/cardnames.h"
#include "core/log.h"
#include "library/destinations.h"
#include "library/scanpacing.h"
#include "media/playlistcard.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <map>

#include <cerrno>
#include <climits>
#include <cmath>

using library::TrackRecords;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

const QString kQuivenMusic = QStringLiteral("Quiven Music");

QString withoutProductWord(QString text) {
    text.remove(QStringLiteral("Quiven "));
    text.remove(QStringLiteral("Quiven"));
    return text;
}

} // namespace

// One list a pass goes over: the playlists (or albums) by index.
struct PlaylistWriter::Entries {
    qsizetype count = 0;
    std::function<QString(qsizetype)> name; // as the library names it, before cleaning
    std::function<QString(qsizetype)> chain;
    std::function<TrackRecords(qsizetype)> tracks;
    // What tells two entries of one name apart for good (a playlist's persistent ID); unset: the
    // name.
    std::function<QString(qsizetype)> id;
};

// One run of the two passes, and what the album run does differently.
struct PlaylistWriter::Run {
    QString root;
    int side = 1;
    bool albums = false;
    PlaylistSettings s;
    PlaylistNaming naming;
    core::StatusRow row = core::StatusRow::Card1; // the side's row of the status area
    Entries first;
    std::function<std::optional<Entries>()> relist; // pass 2's list; unset: the first one
    PlaylistClock::time_point start, lastRefresh;
    qsizetype progress = 0, handled = 0, done = 0, total = 0;
    player::SideGuard guard;
    // The places on the card an earlier run of the same sync gave its files (the playlists' for
    // the album run), and the places this run gives its own.
    QSet<QString> taken, claimed;
    // The names of the card's folders this run has looked into, as the card spells them.
    QHash<QString, QSet<QString>> folderNames;
    // The card was found gone while a file was placed (and that was reported).
    bool cardGone = false;
};

PlaylistWriter::PlaylistWriter(core::AppContext& ctx, library::Playlists& playlists,
                               library::TrackLists& tracks, player::Drives& drives,
                               std::shared_ptr<const library::NameSanitiser> sanitiser,
                               core::ScriptRuns& scripts, PlaylistSeams seams)
    : ctx_(ctx), playlists_(playlists), tracks_(tracks), drives_(drives), sanitiser_(std::move(sanitiser)),
      scripts_(scripts), seams_(std::move(seams)) {}

PlaylistClock::time_point PlaylistWriter::now() const {
    return seams_.clock ? seams_.clock() : PlaylistClock::now();
}

bool PlaylistWriter::stopping() const {
    return ctx_.syncState().mustStop();
}

bool PlaylistWriter::stopping(int side) const {
    if (!ctx_.syncState().mustStop())
        return false;
    return !dueAfterStop_[side == 2 ? 1 : 0].load() || !ctx_.queues().acceptingWork();
}

PlaylistNaming PlaylistWriter::naming() const {
    PlaylistNaming n;
    // The naming settings are read once for the run, like the writer's own.
    auto destinations =
        std::make_shared<const library::Destinations>(library::NamingSettings::from(ctx_.settings()));
    n.destinationFileFromSong = [destinations](const library::TrackRecord& record, const QString& source) {
        return destinations->destinationFileFromSong(record, source, QString(), false);
    };
    n.cleanPath = [s = sanitiser_](const QString& path) { return s->stripSpecialCharacters(path, true); };
    n.playlistFileName = [s = sanitiser_](const QString& name) { return s->playlistFileName(name); };
    n.numberMark = [this](const QString& source) { return writes().numberMarkOf(source); };
    n.prefix1 = drives_.names.dapInternalDrive(1);
    n.prefix2 = drives_.names.dapInternalDrive(2);
    return n;
}

QString PlaylistWriter::destination(const QString& root, const PlaylistSettings& s, const QString& chain,
                                    const QString& name, int side) {
    QString suffix;
    if (s.splitPlaylists && s.cutoff != 0 && s.cutoff != 26)
        suffix = side == 1 ? QStringLiteral("I") : QStringLiteral("O");
    const QString n = withoutProductWord(name);
    if (s.playlistFolder.isEmpty() || s.playlistFolderAction == 3) {
        if (suffix.isEmpty())
            return platform::fmt(QStringLiteral("%@/%@.%@"), root, n, s.playlistType);
        return platform::fmt(QStringLiteral("%@/%@ %@.%@"), root, n, suffix, s.playlistType);
    }
    const QString folder = withoutProductWord(s.playlistFolder);
    const QString c = withoutProductWord(chain);
    if (suffix.isEmpty())
        return platform::fmt(QStringLiteral("%@/%@/%@%@.%@"), root, folder, c, n, s.playlistType);
    return platform::fmt(QStringLiteral("%@/%@/%@%@ %@.%@"), root, folder, c, n, suffix, s.playlistType);
}

QString PlaylistWriter::temporaryFile(int side, const QString& chain, const QString& name,
                                      const QString& type) const {
    return ctx_.cacheFolders().tempPlaylistLocation() + QStringLiteral("side%1/").arg(side == 2 ? 2 : 1) +
           chain + name + QLatin1Char('.') + type;
}

QString PlaylistWriter::timeRemainingText(double elapsedSeconds, qint64 done, qint64 total, bool detailed) {
    if (done == 0)
        return {};
    const double remaining = std::trunc(elapsedSeconds / double(done) * double(total) - elapsedSeconds);
    // The sync engine's clamp: a run that went faster than its count promises has nothing left,
    // and a huge estimate stays a 32-bit number.
    const qint32 seconds =
        remaining <= 0 ? 0 : (remaining >= double(INT32_MAX) ? INT32_MAX : qint32(remaining));
    return library::timeRemainingText(seconds, detailed);
}

namespace {

// The board for a step of a run, written from the run's own thread; a run that finds itself on
// the main thread shows nothing and says so.
core::StatusBoard* boardFor(core::AppContext& ctx, int line) {
    if (platform::isMainThread()) {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Thread error line %d"), line);
        return nullptr;
    }
    return &ctx.board();
}

void showBar(core::AppContext& ctx, int line, core::StatusRow row, double minimum, double maximum,
             double value) {
    if (core::StatusBoard* board = boardFor(ctx, line))
        board->showBar(row, minimum, maximum, value);
}

void showValue(core::AppContext& ctx, int line, core::StatusRow row, double value) {
    if (core::StatusBoard* board = boardFor(ctx, line))
        board->setBarValue(row, value);
}

void showBarText(core::AppContext& ctx, int line, core::StatusRow row, const QString& text) {
    if (core::StatusBoard* board = boardFor(ctx, line))
        board->setBarText(row, text);
}

void showDetail(core::AppContext& ctx, int line, core::StatusRow row, const QString& text) {
    if (core::StatusBoard* board = boardFor(ctx, line))
        board->setDetail(row, text);
}

} // namespace

// The start of a run: its time, and the settings and names it keeps to its end.
PlaylistWriter::Run PlaylistWriter::beginRun(const QString& root, int side, bool albums) const {
    Run run;
    run.root = root;
    run.side = side;
    run.albums = albums;
    run.start = run.lastRefresh = now();
    run.s = PlaylistSettings::from(ctx_.settings());
    run.naming = seams_.namingForRun ? seams_.namingForRun() : naming();
    run.row = side == 1 ? core::StatusRow::Card1 : core::StatusRow::Card2;
    return run;
}

void PlaylistWriter::savePlaylistsToDrive(const QString& root, int side) {
    // The count is not reset here: it sums both sides of the sync, and the sync's start resets it.
    // Once the sync has changed a card, the playlists it left there may name files it moved or
    // deleted: they are written with what was placed, whatever ended the sync.
    std::atomic<bool>& due = dueAfterStop_[side == 2 ? 1 : 0];
    due.store(writes().playlistsDueAfterStop(side));
    struct Undue {
        std::atomic<bool>& due;
        ~Undue() { due.store(false); }
    } undue{due};
    if (stopping(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Copy playlists to DAP"));
    Run run = beginRun(root, side, false);

    auto listed = [this, side] { return syncedEntries(side); };
    const auto first = listed();
    if (!first)
        return; // a stop was requested
    run.first = *first;
    run.relist = listed;
    if (!runPasses(run))
        return;
    saveAlbumPlaylistsToDrive(root, side, run.claimed);
}

void PlaylistWriter::saveAlbumPlaylistsToDrive(const QString& root, int side, const QSet<QString>& taken) {
    if (stopping(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Copy all albums playlists to DAP"));
    Run run = beginRun(root, side, true);
    run.taken = taken;
    // The album playlist is listed once, grouped by album: asking for each album's tracks in
    // turn would list the whole playlist once per album.
    const auto albums = std::make_shared<const QList<library::AlbumTracks>>(
        playlists_.albumsWithTracks([this, side] { return stopping(side); })
            .value_or(QList<library::AlbumTracks>()));
    if (albums->isEmpty())
        return;
    run.first.count = albums->size();
    run.first.name = [albums](qsizetype i) { return albums->at(i).key; };
    run.first.chain = [](qsizetype) { return QString(); };
    run.first.tracks = [albums](qsizetype i) { return albums->at(i).tracks; };
    runPasses(run);
}

std::optional<PlaylistWriter::Entries> PlaylistWriter::syncedEntries(int side) const {
    const library::StopTest stop = [this, side] { return stopping(side); };
    const auto ids = playlists_.playlistIDs(true, stop);
    if (!ids)
        return std::nullopt;
    Entries e;
    e.count = ids->size();
    e.name = [this, ids = *ids, stop](qsizetype i) {
        return playlists_.playlistNameFromID(ids.at(i), stop).value_or(QStringLiteral("ERROR"));
    };
    e.chain = [this, ids = *ids](qsizetype i) { return playlists_.getPathForPlaylist(ids.at(i)); };
    e.id = [ids = *ids](qsizetype i) { return ids.at(i); };
    // The synced playlists list many tracks again (a playlist of the whole library lists them
    // all): each track's record is built once for the run.
    e.tracks = [this, ids = *ids, stop, memo = std::make_shared<library::TrackRecordMemo>()](qsizetype i) {
        const auto bar = library::ProgressIndicator::onRow(core::StatusRow::Library);
        return tracks_.tracksForPlaylistID(ids.at(i), true, &bar, false, stop, {}, true, memo.get())
            .value_or(TrackRecords());
    };
    return e;
}

QString PlaylistWriter::fileType(const PlaylistSettings& s) {
    // A type from a player's profile becomes part of a path: it must not add folders to it.
    return QString(s.playlistType).remove(QLatin1Char('/'));
}

QString PlaylistWriter::cleanedName(const Run& run, const QString& name) {
    return run.naming.playlistFileName ? run.naming.playlistFileName(name) : name;
}

std::optional<QString> PlaylistWriter::placement(const Run& run, const QString& chain, const QString& name) {
    // Written but never placed: it would list the player's whole library.
    if (name == kQuivenMusic)
        return std::nullopt;
    PlaylistSettings s = run.s;
    s.playlistType = fileType(run.s);
    return destination(run.root, s, chain, name, run.side);
}

QStringList PlaylistWriter::fileNames(const Run& run, const Entries& entries, QSet<QString>* claimed) {
    QStringList names;
    names.reserve(entries.count);
    struct Member {
        QString raw, id;
        qsizetype index;
    };
    std::map<QString, std::vector<Member>> places; // by place, in the order of their keys
    // Without a playlist folder the files go beside each other whatever folder of the library
    // holds their playlists: the folders then tell no two files apart.
    const bool chained = !(run.s.playlistFolder.isEmpty() || run.s.playlistFolderAction == 3);
    auto placeKey = [chained](const QString& chain, const QString& name) {
        return core::cardNameKey((chained ? withoutProductWord(chain) : QString()) +
                                 withoutProductWord(name));
    };
    for (qsizetype i = 0; i < entries.count; ++i) {
        const QString raw = entries.name(i);
        names << cleanedName(run, raw);
        // A file that is written but never placed takes no place on the card.
        if (names.back() == kQuivenMusic)
            continue;
        places[placeKey(entries.chain(i), names.back())].push_back(
            {raw, entries.id ? entries.id(i) : raw, i});
    }
    // Each place goes to the first of its entries by name and identity, which stay the same from
    // one sync to the next; the others get the first free number, after every place an entry has
    // by its own name.
    QSet<QString> taken = run.taken;
    for (const auto& place : places)
        taken.insert(place.first);
    const auto sanitise = [&run](const QString& text) { return cleanedName(run, text); };
    for (auto& [key, members] : places) {
        std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
            return a.raw != b.raw ? a.raw < b.raw : a.id < b.id;
        });
        const bool firstKeeps = !run.taken.contains(key);
        for (size_t m = firstKeeps ? 1 : 0; m < members.size(); ++m) {
            const qsizetype i = members[m].index;
            const QString chain = entries.chain(i);
            int number = 1;
            QString name;
            do
                name = names.at(i) + core::numberMark(++number, sanitise);
            while (taken.contains(placeKey(chain, name)));
            taken.insert(placeKey(chain, name));
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("The playlist %{public}@ shares its file name with another: it is saved as "
                                 "%{public}@"),
                  members[m].raw, name);
            names[i] = name;
        }
    }
    if (claimed)
        *claimed = taken;
    return names;
}

std::optional<QStringList> PlaylistWriter::playlistFiles(const QString& root, int side) const {
    if (stopping())
        return std::nullopt;
    QStringList out;
    auto add = [&out, &root](const Run& run, const Entries& entries, QSet<QString>* claimed) {
        const QStringList names = fileNames(run, entries, claimed);
        for (qsizetype i = 0; i < entries.count; ++i) {
            if (const auto dest = placement(run, entries.chain(i), names.at(i))) {
                // Cleaned as the placing cleans it; a path the placing would refuse is never written.
                const QString clean = QDir::cleanPath(*dest);
                if (library::isUnderCardRoot(clean, root))
                    out << clean;
            }
        }
    };
    QSet<QString> claimed;
    {
        Run run = beginRun(root, side, false);
        const auto entries = syncedEntries(side);
        if (!entries)
            return std::nullopt;
        add(run, *entries, &claimed);
    }
    Run albums = beginRun(root, side, true);
    albums.taken = claimed;
    const QStringList keys = playlists_.allAlbumNames().value_or(QStringList());
    Entries albumEntries;
    albumEntries.count = keys.size();
    albumEntries.name = [&keys](qsizetype i) { return keys.at(i); };
    albumEntries.chain = [](qsizetype) { return QString(); };
    add(albums, albumEntries, nullptr);
    if (stopping())
        return std::nullopt;
    return out;
}

bool PlaylistWriter::runPasses(Run& run) {
    const core::StatusRow row = run.row;
    const QString type = fileType(run.s);
    PlaylistFileWriter writer(run.s, run.naming, ctx_.logWindow());
    // Split playlists name the side's own tracks only.
    for (int card : {1, 2})
        if (!run.s.splitPlaylists || card == run.side)
            writer.usePlacements(card, writes().placedTracks(card));

    // Pass 1: every file into the cache folder, each under a name of its own.
    const qsizetype n = run.first.count;
    const QStringList firstNames = fileNames(run, run.first, &run.claimed);
    showBar(ctx_, __LINE__, row, 0, 2.0 * double(n), 0);
    showDetail(ctx_, __LINE__, row,
               run.albums ? QStringLiteral("Creating Album playlists...")
                          : QStringLiteral("Creating playlists..."));
    for (qsizetype i = 0; i < n; ++i) {
        const QString& name = firstNames.at(i);
        ++run.progress;
        if (stopping(run.side))
            return false;
        showValue(ctx_, __LINE__, row, double(run.progress));
        ++run.handled;
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Checking music playlist: %{public}@"), name);
        const QString path = temporaryFile(run.side, run.first.chain(i), name, type);
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Playlist %{public}@"), path);
        writer.writePlaylistFile(path, run.first.tracks(i), run.side);
    }

    // The user's script sees the files as pass 1 left them; pass 2 places them as it leaves them.
    const int side = run.side;
    if (scripts_.runPostPlaylistScript([this, side] { return stopping(side); }) ==
            core::ScriptRuns::RunEnd::Stopped ||
        stopping(side))
        return false;

    // Pass 2: every file onto the player.
    run.total = run.handled;
    run.done = 0;
    showBar(ctx_, __LINE__, row, 0, double(run.total), 0);
    showDetail(ctx_, __LINE__, row, QStringLiteral("Saving Playlists to DAP"));
    if (!run.s.mtpdevice)
        run.guard = drives_.files.guardRoot(run.side, run.root);
    if (!run.albums)
        checkPlaylistFolder(run);
    Entries second = run.first;
    if (run.relist) {
        const auto again = run.relist();
        if (!again)
            return false; // a stop was requested
        second = *again;
    }
    const QStringList secondNames = fileNames(run, second, &run.claimed);
    const qsizetype limit = qMin(n, second.count);
    for (qsizetype i = 0; i < limit; ++i) {
        const QString& name = secondNames.at(i);
        const QString chain = second.chain(i);
        if (stopping(side))
            return false;
        if (const auto dest = placement(run, chain, name)) {
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Copying music playlist: %{public}@"),
                  name);
            showDetail(ctx_, __LINE__, row,
                       platform::fmt(QStringLiteral("Saving \"%@\" to DAP"),
                                     QString(name).remove(QStringLiteral("Quiven "))));
            ++run.done;
            const QString temp = temporaryFile(run.side, chain, name, type);
            if (!QDir().mkpath(platform::stringByDeletingLastPathComponent(temp)))
                logTo(LogChannel::Sync, LogLevel::Error,
                      QStringLiteral("Result from create directory for playlist was: %{public}@"), temp);
            if (!run.s.trialrun) {
                logTo(LogChannel::Sync, LogLevel::Info,
                      QStringLiteral("Going to copy %{public}@ -> %{public}@"), temp, *dest);
                if (run.s.mtpdevice)
                    placeOverMtp(run, temp, *dest);
                else
                    placeOnCard(run, temp, *dest);
            }
        }
        const auto t = now();
        const double elapsed = std::chrono::duration<double>(t - run.start).count();
        if (elapsed > 2.0 && t - run.lastRefresh > std::chrono::seconds(1)) {
            run.lastRefresh = t;
            showBarText(ctx_, __LINE__, row,
                        timeRemainingText(elapsed, run.done, run.total, run.s.detailedTimeDisplay));
        }
        showValue(ctx_, __LINE__, row, double(run.done));
    }

    showBar(ctx_, __LINE__, row, 0, 100, 100);
    showBarText(ctx_, __LINE__, row, QString());
    showDetail(ctx_, __LINE__, row, run.albums ? QString() : QStringLiteral("Done saving playlists"));
    return true;
}

void PlaylistWriter::checkPlaylistFolder(Run& run) {
    const QString folder = run.s.playlistFolder;
    if (!folder.isEmpty() && core::cardNameKey(run.s.DAPDirectory).contains(core::cardNameKey(folder)))
        return;
    platform::systemLog(QStringLiteral("Playlists are NOT in Music."));
    if (run.s.playlistFolderAction != 2 || folder.isEmpty() || run.s.mtpdevice || run.s.trialrun)
        return;
    // The folder's name comes from the settings or a downloaded profile: ".." or "/" would name the
    // card itself or what lies around it. Only a folder of the chosen card, below its root and
    // apart from its music, is ever removed.
    const PlaylistFolderWipe wipe = playlistFolderToWipe(run.root, folder, run.s.DAPDirectory);
    QString refusal = wipe.refusal;
    if (refusal.isEmpty() &&
        !(drives_.checks.isVolumeMounted(run.root) && drives_.checks.isChosenCard(run.side)))
        refusal = QStringLiteral("the side's card is not mounted, or not the one chosen");
    // The names compared so far; now the folders the card itself has at those names, and what
    // the side's database knows to be music below the folder.
    if (refusal.isEmpty()) {
        const QString music = QDir::cleanPath(run.root + QLatin1Char('/') + run.s.DAPDirectory);
        sharesMusicFolder(run.guard, wipe.folder, music, &refusal);
    }
    if (refusal.isEmpty()) {
        const std::optional<qint64> known = writes().libraryFilesBelow(run.side, wipe.folder);
        if (!known)
            refusal = QStringLiteral("what it holds could not be checked");
        else if (*known > 0)
            refusal = platform::fmt(QStringLiteral("it holds %lld tracks of the library"), *known);
    }
    if (!refusal.isEmpty()) {
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("The playlist folder %@ is not emptied: %@."),
                          folder, refusal);
        return;
    }
    const int err = removeFolderTree(run.guard, wipe.folder);
    if (err != 0 && err != ENOENT)
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("The playlist folder %@ is not emptied: %@."),
                          folder, player::MountChecks::posixErrorDescription(err));
}

void PlaylistWriter::placeOnCard(Run& run, const QString& temp, const QString& rawDest) {
    const QString dest = QDir::cleanPath(rawDest);
    QString why;
    if (const int refused = run.guard.check(dest, &why)) {
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("The playlist %@ is not placed: %@"), rawDest,
                          why);
        // A playlist left off the player is an error of the sync. A card that has gone refuses
        // every later playlist of the run for the same reason: that is one error.
        if (refused != ENODEV || !run.cardGone)
            report(refused, platform::fmt(QStringLiteral("Placing the playlist %@ "), rawDest), run.side);
        run.cardGone = run.cardGone || refused == ENODEV;
        return;
    }
    // A playlist the card already holds byte for byte is left as it is: a sync that changed nothing
    // rewrites nothing, and the card keeps the file's dates. The bytes are compared with the card's
    // file itself, so a file changed on the card by hand is written again.
    const QString folder = platform::stringByDeletingLastPathComponent(dest);
    auto names = run.folderNames.find(folder);
    if (names == run.folderNames.end())
        names = run.folderNames.insert(folder, namesInFolder(folder));
    if (cardHoldsSameFile(temp, dest, *names)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("The playlist %{public}@ is on the player as it would be written"), dest);
        // The count says how many playlists the player holds as this sync made them.
        ctx_.syncState().playlistsCopiedCount().fetch_add(1);
        return;
    }
    if (const int err = makeFoldersDown(run.guard, folder))
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("Result from create directory for playlist was: %{public}@"),
              player::MountChecks::posixErrorDescription(err));
    // The old file is not removed first: the new one is written beside it and renamed over it,
    // so a stop, a pulled card or a full card meanwhile leaves the player its old playlist, never
    // none and never half of one. Only the attribute that would refuse the rename goes.
    unlockDestination(run.guard, dest);
    // Counted before the copy, whatever becomes of it.
    ctx_.syncState().playlistsCopiedCount().fetch_add(1);
    // The sync's copy gives up once a stop is requested; a run due after a stop places its files
    // through the run's guard itself.
    if (!run.albums && !ctx_.syncState().mustStop()) {
        const player::SideGuard*& placing = placing_[run.side == 2 ? 1 : 0];
        placing = &run.guard;
        writes().copyFileUsingFinderFunctionFrom(temp, dest, run.side);
        placing = nullptr;
        // A stop that came during the copy made it give up; a run due after a stop places the
        // file all the same, or the card keeps a playlist naming what the sync moved or deleted.
        if (!ctx_.syncState().mustStop() || !dueAfterStop_[run.side == 2 ? 1 : 0].load() ||
            cardHoldsSameFile(temp, dest, namesInFolder(folder)))
            return;
    }
    if (const int err = copyToCard(run.guard, temp, dest))
        report(err, platform::fmt(QStringLiteral("Copying playlist %@ "), temp), run.side);
}

void PlaylistWriter::copyToCardThroughGuard(const QString& source, const QString& destination, int side) {
    const player::SideGuard* guard = placing_[side == 2 ? 1 : 0];
    if (!guard) {
        // Only a copy the writer asked for has a run's guard: nothing else is written.
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("The playlist %@ is not placed: %@"), destination,
                          QStringLiteral("no playlist of that side is being placed"));
        return;
    }
    if (const int err = copyToCard(*guard, source, destination))
        report(err, platform::fmt(QStringLiteral("Copying %@ to %@"), source, destination), side);
}

void PlaylistWriter::placeOverMtp(Run& run, const QString& temp, const QString& rawDest) {
    const QString dest = QDir::cleanPath(rawDest);
    if (!library::isUnderCardRoot(dest, run.root)) {
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("The playlist %@ is not placed: %@"), rawDest,
                          QStringLiteral("The path does not lie on the drive."));
        return;
    }
    // No delete first: the client's put sends a replacement under a spare name and renames it
    // into place only once it has all arrived, so a failed, stopped or refused transfer leaves the
    // player its old playlist.
    const MtpPlacement copied = writes().copyFileUsingMTPFrom(temp, dest, run.side);
    if (copied == MtpPlacement::Done || copied == MtpPlacement::Recorded)
        ctx_.syncState().playlistsCopiedCount().fetch_add(1);
    else
        core::LogToWindow(ctx_.logWindow(),
                          QStringLiteral("The playlist %@ could not be copied to the player."), dest);
}

void PlaylistWriter::report(int error, const QString& operation, int side) {
    writes().reportError(error, operation, side);
}

void UnattachedPlaylistCardWrites::copyFileUsingFinderFunctionFrom(const QString& source,
                                                                   const QString& destination, int side) {
    writer_.copyToCardThroughGuard(source, destination, side);
}

void UnattachedPlaylistCardWrites::reportError(int error, const QString& operation, int) {
    core::LogToWindow(writer_.ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation,
                      player::MountChecks::posixErrorDescription(error));
}

} // namespace media
