#include "library/tracklists.h"

#include "core/sidedatabases.h"
#include "library/location.h"
#include "library/playlists.h"
#include "platform/bookmarkdata.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/plist.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {

const QDateTime kEpoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");

// Progress is shown through blocks queued on the main thread without waiting; the final hide is
// queued after every update, so it lands last.
void showProgress(core::UiPort* ui, const ProgressIndicator* p,
                  std::function<void(core::UiPort*, const ProgressIndicator&)> f) {
    if (!ui || !p || p->bar.isEmpty())
        return;
    ProgressIndicator copy = *p;
    platform::mainAsync([ui, copy, f = std::move(f)] { f(ui, copy); });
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

} // namespace

QString capitalized(const QString& text) {
    return platform::capitalizedString(text);
}

TrackLists::TrackLists(LibrarySource& source, Playlists& playlists) : source_(source), playlists_(playlists) {
    random_ = [] { return QRandomGenerator::global()->generate(); };
}

QString TrackLists::removeLeadingThe(const QString& text) {
    if (text.size() > 4 && text.left(4).toLower() == QLatin1String("the "))
        return text.mid(4);
    return text;
}

QString TrackLists::sortKeyFor(const TrackRecord& record) const {
    const core::Settings& s = source_.ctx().settings();
    const QString descriptor = s.text(QStringLiteral("sortDescriptor"));
    QVariant value = descriptor.isEmpty() ? QVariant() : record.value(descriptor);
    if (record.value(u"Compilation").toBool()) {
        const qint64 mode = s.integer(QStringLiteral("compilationsMode"));
        if (mode == 1) {
            value = QStringLiteral("Compilation");
        } else if (mode == 2) {
            value = record.contains(u"Album Artist")
                        ? capitalized(record.text(u"Album Artist")) + QLatin1Char('/')
                        : QStringLiteral("Compilation");
        }
    }
    if (!value.isValid())
        value = record.value(u"Artist");
    if (!value.isValid())
        value = record.value(u"Name");
    QString key = value.isValid() ? value.toString() : QString();
    if (s.flag(QStringLiteral("removeThe")))
        key = removeLeadingThe(key);
    return key;
}

std::optional<TrackRecords> TrackLists::tracksForPlaylistID(const QString& id, bool withSort,
                                                            const ProgressIndicator* progress,
                                                            bool includebookmarks,
                                                            const StopTest& stop) const {
    if (stop ? stop() : source_.ctx().syncState().mustStop())
        return std::nullopt;
    if (source_.nativeAccess()) {
        auto records = nativeTracks(id, withSort, progress, includebookmarks, stop);
        if (records)
            finish(*records, id, withSort, progress);
        return records;
    }
    TrackRecords records = xmlTracks(id, withSort);
    finish(records, id, withSort, progress);
    return records;
}

std::optional<TrackRecords> TrackLists::nativeTracks(const QString& id, bool withSort,
                                                     const ProgressIndicator* progress, bool includebookmarks,
                                                     const StopTest& stop) const {
    const NativeLibraryPtr lib = source_.nativeLibrary();
    const NativePlaylist* playlist = nullptr;
    if (lib) {
        for (const NativePlaylist& p : lib->allPlaylists()) {
            if (QString::number(p.persistentID) == id) {
                playlist = &p;
                break;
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
    showProgress(ctx.ui(), progress, [name, count](core::UiPort* ui, const ProgressIndicator& p) {
        ui->setControl(p.bar, QStringLiteral("doubleValue"), 0.0);
        if (!p.text.isEmpty())
            ui->setControl(p.text, QStringLiteral("stringValue"), name);
        ui->setControl(p.bar, QStringLiteral("maxValue"), double(count));
        ui->setControl(p.bar, QStringLiteral("hidden"), false);
    });
    const bool removeThe = s.flag(QStringLiteral("removeThe"));
    const bool dayOnly = withSort && s.flag(QStringLiteral("playlistIgnoreSortingTime"));
    TrackRecords records;
    records.reserve(count);
    qint64 seen = 0;
    for (qsizetype index : playlist->items) {
        ++seen;
        if (stop ? stop() : ctx.syncState().mustStop())
            break;
        showProgress(ctx.ui(), progress, [seen](core::UiPort* ui, const ProgressIndicator& p) {
            ui->setControl(p.bar, QStringLiteral("doubleValue"), double(seen));
        });
        if (index < 0 || index >= lib->allMediaItems().size())
            continue;
        const NativeMediaItem& item = lib->allMediaItems().at(index);
        const bool kindOk = item.mediaKind == MediaKind::Song || item.mediaKind == MediaKind::Podcast ||
                            item.mediaKind == MediaKind::Audiobook || item.mediaKind == MediaKind::VoiceMemo;
        if (!kindOk || item.locationType != LocationType::File || item.location.isEmpty())
            continue;
        TrackRecord r;
        r.reserve(20);
        r.insert(u"Name", item.title.value_or(QStringLiteral("Undefined")));
        const QString artist = item.artistName.value_or(QStringLiteral("Undefined Artist"));
        r.insert(u"Artist", artist);
        r.insert(u"Album", item.albumTitle.value_or(QStringLiteral("Undefined Album")));
        r.insert(u"Album Artist", item.albumArtist.value_or(artist));
        r.insert(u"Comments", item.comments.value_or(QString()));
        r.insert(u"Date Added", item.addedDate.value_or(kEpoch));
        r.insert(u"Date Modified", item.modifiedDate.value_or(kEpoch));
        r.insert(u"Location", QString::fromUtf8(item.location.toEncoded()));
        r.insert(u"Bit Rate", item.bitrate);
        r.insert(u"Genre", item.genre.value_or(QStringLiteral("Undefined Genre")));
        r.insert(u"Size", item.fileSize);
        r.insert(u"Kind", item.kind.value_or(QStringLiteral("Undefined Kind")));
        r.insert(u"Sample Rate", item.sampleRate);
        r.insert(u"Track Number", item.trackNumber);
        // Beyond the service's own table the records carry what the library file's records
        // carry, so the scan's row identifier, compilations, "Composer" sorts and the playlist
        // files' durations work in both modes.
        r.insert(u"Persistent ID",
                 QString::asprintf("%016llX", static_cast<unsigned long long>(item.persistentID)));
        if (item.compilation)
            r.insert(u"Compilation", true);
        if (item.composer)
            r.insert(u"Composer", *item.composer);
        if (item.totalTime > 0)
            r.insert(u"Total Time", item.totalTime);
        if (includebookmarks) {
            core::BookmarkList& bookmarks = ctx.bookmarks();
            bookmarks.unlockBookmark(item.location);
            if (const auto data = platform::makeBookmarkData(item.location.toLocalFile()))
                r.insert(u"sandboxData", *data);
            bookmarks.quivenLockBookmark(item.location);
        }
        if (removeThe)
            r.insert(u"Artist", removeLeadingThe(artist));
        if (dayOnly) {
            r.insert(u"Date Added", Playlists::dateWithOutTime(r.value(u"Date Added").toDateTime()));
            r.insert(u"Date Modified", Playlists::dateWithOutTime(r.value(u"Date Modified").toDateTime()));
        }
        r.insert(u"SortKey", sortKeyFor(r));
        records.append(r);
    }
    return records;
}

TrackRecords TrackLists::xmlTracks(const QString& id, bool withSort) const {
    TrackRecords records;
    const LibraryModelPtr model = source_.libraryXmlDictionary();
    if (!model)
        return records;
    const core::Settings& s = source_.ctx().settings();
    const bool removeThe = s.flag(QStringLiteral("removeThe"));
    const bool dayOnly = withSort && s.flag(QStringLiteral("playlistIgnoreSortingTime"));
    for (const LibraryPlaylist& pl : model->playlists) {
        if (pl.persistentID != id)
            continue;
        for (qint64 trackId : pl.items) {
            const TrackRecord* stored = model->track(trackId);
            if (!stored || stored->text(u"Track Type") != QLatin1String("File"))
                continue;
            TrackRecord r = *stored; // a copy: the loaded library is never changed
            if (removeThe) {
                if (r.contains(u"Artist"))
                    r.insert(u"Artist", removeLeadingThe(r.text(u"Artist")));
                if (r.contains(u"Album Artist"))
                    r.insert(u"Album Artist", removeLeadingThe(r.text(u"Album Artist")));
            }
            if (dayOnly) {
                r.insert(u"Date Added", Playlists::dateWithOutTime(r.value(u"Date Added").toDateTime()));
                r.insert(u"Date Modified",
                         Playlists::dateWithOutTime(r.value(u"Date Modified").toDateTime()));
            }
            r.insert(u"SortKey", sortKeyFor(r));
            records.append(r);
        }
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
    showProgress(source_.ctx().ui(), progress, [](core::UiPort* ui, const ProgressIndicator& p) {
        ui->setControl(p.bar, QStringLiteral("doubleValue"), 0.0);
        if (!p.text.isEmpty())
            ui->setControl(p.text, QStringLiteral("stringValue"), QString());
        ui->setControl(p.bar, QStringLiteral("maxValue"), 0.0);
        ui->setControl(p.bar, QStringLiteral("hidden"), true);
    });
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
    for (const LibraryPlaylist& pl : model->playlists) {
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

std::optional<QStringList> TrackLists::musicURLSForPlaylistID(const QString& id,
                                                              bool includeBookmarks) const {
    const auto records = tracksForPlaylistID(id, false, nullptr, includeBookmarks);
    if (!records)
        return std::nullopt;
    QStringList out;
    for (const TrackRecord& r : *records)
        if (r.contains(u"Location"))
            out << r.text(u"Location");
    return out;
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
    if (s.flag(QStringLiteral("multiDAP"))) {
        const auto code = core::SideDatabases::dapCodeComponent(s.dapCode());
        if (!code)
            return {};
        if (!code->isEmpty())
            folder += QLatin1Char('/') + *code;
    }
    const QString selected = s.text(QStringLiteral("multiDapSelectedDap"));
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
