#include "library/tracklists.h"

#include "core/sidedatabases.h"
#include "library/location.h"
#include "library/playlists.h"
#include "platform/bookmarkdata.h"
#include "platform/dispatch.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/plist.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {

const QDateTime kEpoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");

// A persistent id as the library file writes it: sixteen upper-case hexadecimal digits.
QString persistentIDText(quint64 id) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text(16, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 15; i >= 0; --i, id >>= 4)
        out[i] = QChar(digits[id & 15]);
    return text;
}

// Progress goes straight to the board from whichever thread lists, in the order it is written:
// the final hide comes after every step.
void progressBegins(core::StatusBoard& board, const ProgressIndicator* p, const QString& name,
                    qsizetype count) {
    if (!p)
        return;
    if (!p->row) {
        board.setBatchBar(0.0, double(count));
        board.setBatchBarShown(true);
        return;
    }
    board.setBarValue(*p->row, 0.0);
    if (p->showsName)
        board.setDetail(*p->row, name);
    board.setBarRange(*p->row, board.snapshot().row(*p->row).bar.minimum, double(count));
    board.setBarShown(*p->row, true);
}

void progressStep(core::StatusBoard& board, const ProgressIndicator* p, qint64 seen, qsizetype count) {
    if (!p)
        return;
    if (p->row)
        board.setBarValue(*p->row, double(seen));
    else
        board.setBatchBar(double(seen), double(count));
}

void progressEnds(core::StatusBoard& board, const ProgressIndicator* p) {
    if (!p)
        return;
    if (!p->row) {
        board.setBatchBar(0.0, 0.0);
        board.setBatchBarShown(false);
        return;
    }
    board.setBarValue(*p->row, 0.0);
    if (p->showsName)
        board.setDetail(*p->row, QString());
    board.setBarRange(*p->row, board.snapshot().row(*p->row).bar.minimum, 0.0);
    board.setBarShown(*p->row, false);
}

// Value order of a sort pass: a missing value is lowest; texts compare by UTF-16 units (case
// matters, the locale does not); numbers by value; dates by time. Values of different kinds
// (which a sane library never stores under one key) order by kind so the order stays strict.
int kindRank(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
        return 3;
    case QMetaType::QDateTime:
        return 2;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return 1;
    default:
        return v.isValid() ? 4 : 0;
    }
}

int compareValues(const QVariant& a, const QVariant& b) {
    const int ra = kindRank(a), rb = kindRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 3: {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
        return 0;
    }
}

// The settings a sort key depends on, read once for a whole list of records.
struct SortKeyRule {
    QString descriptor;
    RecordKeys::Id descriptorKey = RecordKeys::none;
    qint64 compilationsMode = 0;
    bool removeThe = false;

    bool operator==(const SortKeyRule&) const = default;

    static SortKeyRule from(const core::Settings& s) {
        SortKeyRule rule;
        rule.descriptor = s.get(core::keys::SortDescriptor);
        rule.descriptorKey = rule.descriptor.isEmpty() ? RecordKeys::none : RecordKeys::find(rule.descriptor);
        rule.compilationsMode = s.get(core::keys::CompilationsMode);
        rule.removeThe = s.get(core::keys::RemoveThe);
        return rule;
    }

    QString keyFor(const TrackRecord& record) const;
};

} // namespace

namespace {

// The positions of the file's playlists that may hold the id, as [from, to): from the index when
// it is the model's, else every playlist.
std::pair<qsizetype, qsizetype> playlistsSpan(const Playlists& playlists, const LibraryModelPtr& model,
                                              const QString& id) {
    const qsizetype all = model->playlists.size();
    const Playlists::IdSpan span = playlists.spanOfId(id, model);
    if (!span.known)
        return {0, all};
    if (span.first < 0)
        return {0, 0};
    return {std::min(span.first, all), std::min(span.last + 1, all)};
}

} // namespace

QString capitalized(const QString& text) {
    return platform::capitalizedString(text);
}

QString SortKeyRule::keyFor(const TrackRecord& record) const {
    QVariant value = record.value(descriptorKey);
    if (record.value(RecordKeys::Compilation).toBool()) {
        if (compilationsMode == 1) {
            value = QStringLiteral("Compilation");
        } else if (compilationsMode == 2) {
            value = record.contains(RecordKeys::AlbumArtist)
                        ? capitalized(record.text(RecordKeys::AlbumArtist)) + QLatin1Char('/')
                        : QStringLiteral("Compilation");
        }
    }
    if (!value.isValid())
        value = record.value(RecordKeys::Artist);
    if (!value.isValid())
        value = record.value(RecordKeys::Name);
    QString key = value.isValid() ? value.toString() : QString();
    if (removeThe)
        key = TrackLists::removeLeadingThe(key);
    return key;
}

struct TrackRecordMemo::State {
    // What the records were built from and under; the memo holds the library, so that no other
    // one can come to stand at its address.
    std::shared_ptr<const void> library;
    SortKeyRule rule;
    bool dayOnly = false;
    QTimeZone zone;
    // By the track's ID in the library file, or by its index among the native library's items.
    QHash<qint64, TrackRecord> records;
};

TrackRecordMemo::TrackRecordMemo() = default;
TrackRecordMemo::~TrackRecordMemo() = default;

namespace {

// The memo's records for a listing of this library under these settings, emptied first when they
// were built from another library or under other settings; nullptr without a memo.
QHash<qint64, TrackRecord>* memoFor(TrackRecordMemo* memo, std::shared_ptr<const void> library,
                                    const SortKeyRule& rule, bool dayOnly, const QTimeZone& zone) {
    if (!memo)
        return nullptr;
    std::unique_ptr<TrackRecordMemo::State>& state = memo->state;
    if (!state || state->library != library || !(state->rule == rule) || state->dayOnly != dayOnly ||
        state->zone != zone) {
        state = std::make_unique<TrackRecordMemo::State>();
        state->library = std::move(library);
        state->rule = rule;
        state->dayOnly = dayOnly;
        state->zone = zone;
    }
    return &state->records;
}

} // namespace

// The midnight that begins a moment's calendar day in one zone (Playlists::dateWithOutTime), kept
// for every day a listing has asked for: each conversion through the zone costs thousands of
// instructions, twice per track and playlist, and a library's tracks share far fewer days than
// the listings ask for. A day is kept as the span of moments whose local date it is; a day with a
// change of the zone's offset inside it is never kept, since there the local date need not grow
// with the moment. Another zone (the system's was changed) starts afresh. Listings run on several
// workers at once.
class DayStarts {
public:
    struct Day {
        qint64 from = 0; // its first moment
        qint64 to = 0;   // the first moment of the next day
        QDateTime start;
    };

    // `last`, when given, is the caller's own memory of the day it was last answered, in the same
    // zone: a track's two dates most often fall on one day, and the tracks of a playlist added
    // together on a few, so most answers need neither the lock nor the table.
    QDateTime of(const QDateTime& date, const QTimeZone& zone, Day* last = nullptr) {
        if (!date.isValid())
            return Playlists::dateWithOutTime(date, zone);
        const qint64 at = date.toMSecsSinceEpoch();
        if (last && last->from <= at && at < last->to)
            return last->start;
        std::lock_guard lock(mutex_);
        if (zone != zone_) {
            days_.clear();
            byHour_.clear();
            zone_ = zone;
        }
        // Most moments fall in an hour that lies wholly inside a day already worked out: one look-up
        // in a table by hour instead of a walk down the ordered days.
        const auto hour = byHour_.constFind(hourOf(at));
        if (hour != byHour_.constEnd() && hour->from <= at && at < hour->to)
            return remembered(*hour, last);
        auto known = days_.upper_bound(at);
        if (known != days_.begin() && at < (--known)->second.to)
            return remembered(known->second, last);
        QDateTime start = Playlists::dateWithOutTime(date, zone);
        const qint64 from = start.toMSecsSinceEpoch();
        const qint64 to = QDateTime(start.date().addDays(1), QTime(0, 0), zone).toMSecsSinceEpoch();
        if (from <= at && at < to && !offsetChangesWithin(from, to)) {
            const Day day{from, to, start};
            days_.emplace(from, day);
            // Only the hours wholly inside the day: an hour that a zone's offset of minutes splits
            // between two days is answered by the ordered days.
            for (qint64 h = hourOf(from - 1) + 1; (h + 1) * kHour <= to; ++h)
                byHour_.insert(h, day);
            return remembered(day, last);
        }
        return start;
    }

private:
    static constexpr qint64 kHour = 3600 * 1000;
    // The hour a moment lies in, counted from 1970, rounded down also before it.
    static qint64 hourOf(qint64 ms) { return ms >= 0 ? ms / kHour : -((-ms + kHour - 1) / kHour); }

    // Only a day kept here is remembered by a caller: one with a change of offset inside is
    // worked out afresh each time.
    static const QDateTime& remembered(const Day& day, Day* last) {
        if (last)
            *last = day;
        return day.start;
    }
    bool offsetChangesWithin(qint64 from, qint64 to) const {
        if (!zone_.hasTransitions())
            return zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC)) !=
                   zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(to - 1, Qt::UTC));
        // A change exactly at the first moment still leaves one offset for the whole span.
        const QTimeZone::OffsetData next =
            zone_.nextTransition(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC));
        return next.atUtc.isValid() && next.atUtc.toMSecsSinceEpoch() < to;
    }

    std::mutex mutex_;
    QTimeZone zone_;
    std::map<qint64, Day> days_; // by the day's first moment
    QHash<qint64, Day> byHour_;  // the days again, by each hour wholly inside them
};

TrackLists::TrackLists(LibrarySource& source, Playlists& playlists)
    : source_(source), playlists_(playlists), days_(std::make_shared<DayStarts>()) {
    random_ = [] { return QRandomGenerator::global()->generate(); };
}

QString TrackLists::removeLeadingThe(const QString& text) {
    if (text.size() > 4 && text.left(4).toLower() == QLatin1String("the "))
        return text.mid(4);
    return text;
}

QString TrackLists::sortKeyFor(const TrackRecord& record) const {
    return SortKeyRule::from(source_.ctx().settings()).keyFor(record);
}

std::optional<TrackRecords> TrackLists::tracksForPlaylistID(const QString& id, bool withSort,
                                                            const ProgressIndicator* progress,
                                                            bool includebookmarks, const StopTest& stop,
                                                            const LocationTest& wanted, bool otherTypes,
                                                            TrackRecordMemo* memo) const {
    if (stop ? stop() : source_.ctx().syncState().mustStop())
        return std::nullopt;
    if (source_.nativeAccess()) {
        auto records = nativeTracks(id, withSort, progress, includebookmarks, stop, wanted, otherTypes, memo);
        if (records)
            finish(*records, id, withSort, progress);
        return records;
    }
    TrackRecords records = xmlTracks(id, withSort, wanted, otherTypes, memo);
    finish(records, id, withSort, progress);
    return records;
}

std::optional<TrackRecords> TrackLists::nativeTracks(const QString& id, bool withSort,
                                                     const ProgressIndicator* progress, bool includebookmarks,
                                                     const StopTest& stop, const LocationTest& wanted,
                                                     bool otherTypes, TrackRecordMemo* memo) const {
    const NativeLibraryPtr lib = source_.nativeLibrary();
    const NativePlaylist* playlist = nullptr;
    // The id is the decimal text of the persistent id: only its canonical form names one.
    bool numeric = false;
    const quint64 persistentID = id.toULongLong(&numeric);
    if (lib && numeric && QString::number(persistentID) == id) {
        const QList<NativePlaylist>& all = lib->allPlaylists();
        const Playlists::IdSpan span = playlists_.spanOfId(id, lib);
        if (span.known) {
            if (span.first >= 0 && span.first < all.size() && all.at(span.first).persistentID == persistentID)
                playlist = &all.at(span.first);
        } else {
            for (const NativePlaylist& p : all) {
                if (p.persistentID == persistentID) {
                    playlist = &p;
                    break;
                }
            }
        }
    }
    if (!playlist) {
        platform::systemLog(QStringLiteral("Fatal: Playlist passed into tracksForPlaylistID is not found."));
        return std::nullopt;
    }
    core::AppContext& ctx = source_.ctx();
    const core::Settings& s = ctx.settings();
    const QString name = playlist->name.value_or(QString());
    const qsizetype count = playlist->items.size();
    platform::systemLog(QStringLiteral("About to parse %ld tracks in %{public}@"), static_cast<qint64>(count),
                        name);
    progressBegins(ctx.board(), progress, name, count);
    const SortKeyRule sortRule = SortKeyRule::from(s);
    const bool dayOnly = withSort && s.get(core::keys::PlaylistIgnoreSortingTime);
    const QTimeZone zone = dayOnly ? QTimeZone::systemTimeZone() : QTimeZone();
    const QList<NativeMediaItem>& items = lib->allMediaItems();
    QHash<qint64, TrackRecord>* built =
        includebookmarks ? nullptr : memoFor(memo, lib, sortRule, dayOnly, zone);
    TrackRecords records;
    records.reserve(count);
    DayStarts::Day lastDay;
    qint64 seen = 0;
    for (qsizetype index : playlist->items) {
        ++seen;
        if (stop ? stop() : ctx.syncState().mustStop())
            break;
        progressStep(ctx.board(), progress, seen, count);
        if (index < 0 || index >= items.size())
            continue;
        const NativeMediaItem& item = items.at(index);
        const bool kindOk = item.mediaKind == MediaKind::Song || item.mediaKind == MediaKind::Podcast ||
                            item.mediaKind == MediaKind::Audiobook || item.mediaKind == MediaKind::VoiceMemo;
        const bool file = item.locationType == LocationType::File && !item.location.isEmpty();
        if (!kindOk || (!file && !otherTypes))
            continue;
        if (built) {
            // Its record holds the location it was built from.
            if (const auto known = built->constFind(index); known != built->constEnd()) {
                if (!file || !wanted || wanted(known->text(RecordKeys::Location)))
                    records.append(*known);
                continue;
            }
        }
        QString location = file ? lib->locationText(index) : QString();
        if (file && wanted && !wanted(location))
            continue;
        // Each key goes in once, in this order; the settings below then change values in place.
        TrackRecord r;
        r.reserve(20);
        r.appendUnchecked(RecordKeys::Name, item.title.value_or(QStringLiteral("Undefined")));
        const QString artist = item.artistName.value_or(QStringLiteral("Undefined Artist"));
        r.appendUnchecked(RecordKeys::Artist, artist);
        r.appendUnchecked(RecordKeys::Album, item.albumTitle.value_or(QStringLiteral("Undefined Album")));
        r.appendUnchecked(RecordKeys::AlbumArtist, item.albumArtist.value_or(artist));
        r.appendUnchecked(RecordKeys::Comments, item.comments.value_or(QString()));
        r.appendUnchecked(RecordKeys::DateAdded, item.addedDate.value_or(kEpoch));
        r.appendUnchecked(RecordKeys::DateModified, item.modifiedDate.value_or(kEpoch));
        if (file)
            r.appendUnchecked(RecordKeys::Location, std::move(location));
        else
            r.appendUnchecked(RecordKeys::TrackType,
                              item.locationType == LocationType::Remote ? QStringLiteral("Remote")
                                                                       : QStringLiteral("URL"));
        r.appendUnchecked(RecordKeys::BitRate, item.bitrate);
        r.appendUnchecked(RecordKeys::Genre, item.genre.value_or(QStringLiteral("Undefined Genre")));
        r.appendUnchecked(RecordKeys::Size, item.fileSize);
        r.appendUnchecked(RecordKeys::Kind, item.kind.value_or(QStringLiteral("Undefined Kind")));
        r.appendUnchecked(RecordKeys::SampleRate, item.sampleRate);
        r.appendUnchecked(RecordKeys::TrackNumber, item.trackNumber);
        // Beyond the service's own table the records carry what the library file's records
        // carry, so the scan's row identifier, compilations, "Composer" sorts and the playlist
        // files' durations work in both modes.
        r.appendUnchecked(RecordKeys::PersistentID, persistentIDText(item.persistentID));
        if (item.compilation)
            r.appendUnchecked(RecordKeys::Compilation, true);
        if (item.composer)
            r.appendUnchecked(RecordKeys::Composer, *item.composer);
        if (item.totalTime > 0)
            r.appendUnchecked(RecordKeys::TotalTime, item.totalTime);
        if (includebookmarks && file) {
            core::BookmarkList& bookmarks = ctx.bookmarks();
            bookmarks.unlockBookmark(item.location);
            if (const auto data = platform::makeBookmarkData(item.location.toLocalFile()))
                r.appendUnchecked(RecordKeys::SandboxData, *data);
            bookmarks.quivenLockBookmark(item.location);
        }
        if (sortRule.removeThe)
            r.insert(RecordKeys::Artist, removeLeadingThe(artist));
        if (dayOnly) {
            r.insert(RecordKeys::DateAdded, days_->of(item.addedDate.value_or(kEpoch), zone, &lastDay));
            r.insert(RecordKeys::DateModified, days_->of(item.modifiedDate.value_or(kEpoch), zone, &lastDay));
        }
        r.appendUnchecked(RecordKeys::SortKey, sortRule.keyFor(r));
        if (built)
            built->insert(index, r);
        records.append(std::move(r));
    }
    return records;
}

namespace {

// A listing's records are built on several threads once it has this many to build: a playlist of
// the whole library builds tens of thousands, each a copy of the loaded record with its sort key
// added, while the run waits.
constexpr size_t kBuiltTogetherAtLeast = 2048;
constexpr size_t kPerBuilder = 1024;
constexpr size_t kBuilders = 4;

} // namespace

TrackRecords TrackLists::xmlTracks(const QString& id, bool withSort, const LocationTest& wanted,
                                   bool otherTypes, TrackRecordMemo* memo) const {
    TrackRecords records;
    const LibraryModelPtr model = source_.libraryXmlDictionary();
    if (!model)
        return records;
    const core::Settings& s = source_.ctx().settings();
    const SortKeyRule sortRule = SortKeyRule::from(s);
    const bool dayOnly = withSort && s.get(core::keys::PlaylistIgnoreSortingTime);
    const QTimeZone zone = dayOnly ? QTimeZone::systemTimeZone() : QTimeZone();
    QHash<qint64, TrackRecord>* built = memoFor(memo, model, sortRule, dayOnly, zone);
    // The tracks whose records are to be built, by their place in `records`; the memo's records
    // and the filters are taken in order first, on this thread.
    struct ToBuild {
        qsizetype at;
        qint64 trackId;
        const TrackRecord* stored;
        bool file;
    };
    std::vector<ToBuild> toBuild;
    const auto [from, to] = playlistsSpan(playlists_, model, id);
    for (qsizetype at = from; at < to; ++at) {
        const LibraryPlaylist& pl = model->playlists.at(at);
        if (pl.persistentID != id)
            continue;
        records.reserve(records.size() + pl.items.size());
        for (qint64 trackId : pl.items) {
            const TrackRecord* stored = model->track(trackId);
            if (!stored)
                continue;
            const bool file = stored->text(RecordKeys::TrackType) == QLatin1String("File");
            if (!file && !otherTypes)
                continue;
            if (file && wanted && stored->contains(RecordKeys::Location) &&
                !wanted(stored->text(RecordKeys::Location)))
                continue;
            if (built) {
                if (const auto known = built->constFind(trackId); known != built->constEnd()) {
                    records.append(*known);
                    continue;
                }
            }
            toBuild.push_back({records.size(), trackId, stored, file});
            records.append(TrackRecord());
        }
    }
    if (toBuild.empty())
        return records;

    auto build = [&](const ToBuild& b, DayStarts::Day* lastDay) {
        TrackRecord r = *b.stored; // a copy: the loaded library is never changed
        // Its own block at once, with room for the sort key: the first change below would
        // otherwise copy the block at its exact size, and the sort key grow it again.
        r.reserve(r.size() + 2);
        if (!b.file) {
            // Whatever address it has names no file of this computer.
            r.remove(u"Location");
            r.insert(RecordKeys::TrackType, b.stored->text(RecordKeys::TrackType));
        }
        if (sortRule.removeThe) {
            if (r.contains(RecordKeys::Artist))
                r.insert(RecordKeys::Artist, removeLeadingThe(r.text(RecordKeys::Artist)));
            if (r.contains(RecordKeys::AlbumArtist))
                r.insert(RecordKeys::AlbumArtist, removeLeadingThe(r.text(RecordKeys::AlbumArtist)));
        }
        if (dayOnly) {
            r.insert(RecordKeys::DateAdded, days_->of(r.value(RecordKeys::DateAdded).toDateTime(), zone, lastDay));
            r.insert(RecordKeys::DateModified,
                     days_->of(r.value(RecordKeys::DateModified).toDateTime(), zone, lastDay));
        }
        r.insert(RecordKeys::SortKey, sortRule.keyFor(r));
        return r;
    };
    // A track listed twice is built once: the second takes the first one's record, as the memo
    // would give it.
    const size_t n = toBuild.size();
    std::vector<size_t> firstOf(n);
    QHash<qint64, size_t> firsts;
    firsts.reserve(qsizetype(n));
    for (size_t k = 0; k < n; ++k) {
        const auto first = firsts.constFind(toBuild[k].trackId);
        firstOf[k] = first == firsts.constEnd() ? k : *first;
        if (first == firsts.constEnd())
            firsts.insert(toBuild[k].trackId, k);
    }
    TrackRecord* out = records.data();
    const size_t builders = n < kBuiltTogetherAtLeast ? 1 : platform::lanesFor(n, kPerBuilder, kBuilders);
    // Handed out a batch at a time, so that a builder slowed by a busy machine holds up no other.
    std::atomic<size_t> next{0};
    platform::runLanes(builders, [&](size_t) {
        constexpr size_t kBatch = 128;
        DayStarts::Day lastDay;
        for (size_t from; (from = next.fetch_add(kBatch)) < n;)
            for (size_t k = from; k < std::min(n, from + kBatch); ++k)
                if (firstOf[k] == k)
                    out[toBuild[k].at] = build(toBuild[k], &lastDay);
    });
    for (size_t k = 0; k < n; ++k) {
        const ToBuild& b = toBuild[k];
        if (firstOf[k] != k)
            out[b.at] = out[toBuild[firstOf[k]].at];
        else if (built)
            built->insert(b.trackId, out[b.at]);
    }
    return records;
}

void TrackLists::finish(TrackRecords& records, const QString& id, bool withSort,
                        const ProgressIndicator* progress) const {
    if (withSort) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Now doing a playlist sort if needed..."));
        const auto name = playlists_.playlistNameFromID(id);
        if (name) {
            const QString path = playlistSettingsFilePathForPlaylist(*name, false);
            if (const auto order = readSortOrder(path))
                applySortOrder(records, *order, random_);
        }
    }
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Done building out all the tracks for this playlist... returning"));
    progressEnds(source_.ctx().board(), progress);
}

std::optional<TrackRecords> TrackLists::tracksForPlaylistNamed(const QString& name,
                                                               bool includebookmarks) const {
    const auto id = playlists_.playlistIDFromName(name);
    if (!id)
        return std::nullopt;
    return tracksForPlaylistID(*id, false, nullptr, includebookmarks);
}

qsizetype TrackLists::countTracksForPlaylistNamed(const QString& name) const {
    const auto id = playlists_.playlistIDFromName(name);
    const LibraryModelPtr model = source_.libraryXmlDictionary();
    if (!id || !model || source_.ctx().syncState().mustStop())
        return 0;
    qsizetype count = 0;
    const auto [from, to] = playlistsSpan(playlists_, model, *id);
    for (qsizetype at = from; at < to; ++at) {
        const LibraryPlaylist& pl = model->playlists.at(at);
        if (pl.persistentID != *id)
            continue;
        for (qint64 trackId : pl.items) {
            const TrackRecord* stored = model->track(trackId);
            if (stored && stored->text(u"Track Type") == QLatin1String("File"))
                ++count;
        }
    }
    return count;
}

QString TrackLists::playlistSettingsFilePathForPlaylist(const QString& name, bool createDirectory) const {
    // A playlist name is used as the file name unchanged; one that would name a file elsewhere
    // ("../x", "a/b") has no sort order at all rather than one outside this folder.
    if (!isPlainPathComponent(name))
        return {};
    const core::Settings& s = source_.ctx().settings();
    QString folder = source_.ctx().locations().applicationSupport() + QStringLiteral("/playlistSettings");
    // The player code and the configuration name are one folder level each, as the side
    // databases name them. A value that cannot be one ("." or "..") gives no file: dropping the
    // level would mix that player's orders with the shared ones.
    if (s.get(core::keys::MultiDAP)) {
        const auto code = core::SideDatabases::dapCodeComponent(s.dapCode());
        if (!code)
            return {};
        if (!code->isEmpty())
            folder += QLatin1Char('/') + *code;
    }
    const QString selected = s.get(core::keys::MultiDapSelectedDap);
    if (!selected.isEmpty() && selected != kDefaultConfiguration) {
        const auto configuration = core::SideDatabases::dapCodeComponent(selected);
        if (!configuration)
            return {};
        folder += QLatin1Char('/') + *configuration;
    }
    if (createDirectory && !QDir().mkpath(folder))
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Unable to create a directory: %{public}@"), folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".plist");
}

std::optional<QStringList> TrackLists::readSortOrder(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    const auto root = platform::readPlistFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList order;
    for (const QVariant& v : root->toList())
        order << v.toString();
    return order;
}

void TrackLists::applySortOrder(TrackRecords& records, const QStringList& order,
                                const std::function<quint32()>& random) {
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        const QString& entry = *it;
        if (entry == QLatin1String("Random")) {
            const qsizetype n = records.size();
            for (qsizetype i = 0; i < n; ++i) {
                const qsizetype j = i + static_cast<qsizetype>(random() % static_cast<quint32>(n - i));
                if (i != j)
                    records.swapItemsAt(i, j);
            }
            continue;
        }
        const bool descending = entry.contains(QLatin1String("Descending"));
        QString key = entry;
        if (descending)
            key.remove(QStringLiteral(" Descending"));
        const RecordKeys::Id id = RecordKeys::find(key);
        if (id == RecordKeys::none)
            continue; // no record ever held the key: every value is missing, the order stays
        QList<std::pair<QVariant, qsizetype>> keyed;
        keyed.reserve(records.size());
        for (qsizetype i = 0; i < records.size(); ++i)
            keyed.append({records.at(i).value(key), i});
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
            const int c = compareValues(a.first, b.first);
            return descending ? c > 0 : c < 0;
        });
        TrackRecords sorted;
        sorted.reserve(records.size());
        for (const auto& k : keyed)
            sorted.append(records.at(k.second));
        records = std::move(sorted);
    }
}

} // namespace library
