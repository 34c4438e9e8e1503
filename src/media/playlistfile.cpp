#include "media/playlistfile.h"

#include "core/cardnames.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/trackoutcomes.h"
#include "library/destinations.h"
#include "library/transcoderules.h"
#include "platform/dispatch.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "player/mountchecks.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <vector>

#include <cerrno>
#include <cmath>
#include <unistd.h>

using library::TrackRecord;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

// Text is encoded a chunk at a time: one encoder call per chunk instead of one per line.
constexpr qsizetype kChunk = 16384;

QStringConverter::Encoding encodingOf(qint64 code) {
    if (code == 2)
        return QStringConverter::Utf16LE;
    if (code == 3)
        return QStringConverter::Utf16BE;
    return QStringConverter::Utf8;
}

QString withoutLineBreaks(QString text) {
    // Most texts have none: they are not copied.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

QString described(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : platform::describe(value);
}

} // namespace

PlaylistSettings PlaylistSettings::from(const core::Settings& settings) {
    const core::SettingsSnapshot v = settings.snapshot();
    PlaylistSettings s;
    namespace keys = core::keys;
    v.getIfSet(keys::PlaylistType, s.playlistType);
    v.getIfSet(keys::PlayListEncoding, s.playListEncoding);
    s.byteOrderMark = v.get(keys::ByteOrderMark);
    v.getIfSet(keys::PlayListHeaderFormat, s.playListHeaderFormat);
    v.getIfSet(keys::PlayListFormat, s.playListFormat);
    v.getIfSet(keys::PlaylistEolCharacter, s.playlistEolCharacter);
    s.splitPlaylists = v.get(keys::SplitPlaylists);
    v.getIfSet(keys::Cutoff, s.cutoff);
    v.getIfSet(keys::Capitalizeint, s.capitalizeint);
    s.compressTarget = v.get(keys::CompressTarget);
    v.getIfSet(keys::TypeOfTranscode, s.typeOfTranscode);
    s.noBasePathInPlaylist = v.get(keys::NoBasePathInPlaylist);
    s.removeLeadingPlaylistSlash = v.get(keys::RemoveLeadingPlaylistSlash);
    v.getIfSet(keys::SlashMode, s.slashMode);
    // The separator the name sanitiser keeps is the same one: both read an empty one as "\".
    if (s.slashMode.isEmpty())
        s.slashMode = QStringLiteral("\\");
    v.getIfSet(keys::PlaylistFolder, s.playlistFolder);
    v.getIfSet(keys::PlaylistFolderAction, s.playlistFolderAction);
    v.getIfSet(keys::DAPDirectory, s.DAPDirectory);
    s.trialrun = v.get(keys::Trialrun);
    s.mtpdevice = v.get(keys::Mtpdevice);
    s.detailedTimeDisplay = v.get(keys::DetailedTimeDisplay);
    return s;
}

PlaylistFileWriter::PlaylistFileWriter(PlaylistSettings settings, PlaylistNaming naming,
                                       core::LogWindowPort* log)
    : s_(std::move(settings)), naming_(std::move(naming)), log_(log),
      locationKey_(library::RecordKeys::intern(u"Location")),
      persistentIdKey_(library::RecordKeys::intern(u"Persistent ID")) {
    lineEnd_ = lineEnd(s_.playlistEolCharacter);
    if (s_.byteOrderMark)
        mark_ = byteOrderMark(s_.playListEncoding);
}

QByteArray PlaylistFileWriter::byteOrderMark(qint64 encoding) {
    // An encoding without a mark of its own is written as UTF-8, so it gets UTF-8's mark: writing
    // no file at all would leave the player's playlist removed and nothing in its place.
    if (encoding == 2)
        return QByteArray("\xFF\xFE", 2);
    if (encoding == 3)
        return QByteArray("\xFE\xFF", 2);
    return QByteArray("\xEF\xBB\xBF", 3);
}

QString PlaylistFileWriter::lineEnd(const QString& code) {
    QString end = code;
    for (QChar& c : end) {
        if (c == QLatin1Char('n'))
            c = QLatin1Char('\n');
        else if (c == QLatin1Char('r'))
            c = QLatin1Char('\r');
    }
    return end;
}

QString PlaylistFileWriter::informationLine(const TrackRecord& record) {
    using library::RecordKeys;
    const QVariant time = record.value(RecordKeys::TotalTime);
    qint64 seconds = 0;
    if (time.typeId() == QMetaType::Double || time.typeId() == QMetaType::Float)
        seconds = qint64(std::trunc(time.toDouble() / 1000.0));
    else if (time.isValid())
        seconds = time.toLongLong() / 1000; // integer division cuts toward zero
    QString line = QStringLiteral("#EXTINF:");
    line += QString::number(seconds);
    line += QLatin1Char(',');
    line += withoutLineBreaks(described(record.value(RecordKeys::Name)));
    line += QLatin1String(" - ");
    const QVariant artist = record.value(RecordKeys::Artist);
    line += withoutLineBreaks(artist.isValid() ? described(artist) : QStringLiteral("Unknown Artist"));
    return line;
}

QString PlaylistFileWriter::pathLine(const QString& cleanedDestination, const QString& prefix) const {
    QString p = prefix + cleanedDestination;
    const bool hasExtension = platform::lastPathComponent(p).lastIndexOf(QLatin1Char('.')) > 0;
    QString ext = platform::pathExtension(p);
    if (s_.compressTarget && library::validFileForCompression(p, s_.typeOfTranscode)) {
        const QString converted = library::transcodeExtension(s_.typeOfTranscode, s_.capitalizeint);
        if (!converted.isEmpty())
            ext = converted;
    }
    // The title-casing of the copy's names: "m4a" becomes "M4A", as the copied file is named.
    if (s_.capitalizeint == 1)
        ext = platform::capitalizedString(ext);
    else if (s_.capitalizeint == 2)
        ext = platform::lowercaseString(ext);
    // A file without an extension keeps its name: an added "." would name another file.
    if (hasExtension)
        p = platform::stringByDeletingPathExtension(p) + QLatin1Char('.') + ext;
    if (s_.noBasePathInPlaylist) {
        const QStringList parts = p.split(QLatin1Char('/'));
        // Fewer than three parts: the whole path, which is all there is to name the file by.
        if (parts.size() >= 3)
            p = parts.at(parts.size() - 3) + QLatin1Char('/') + parts.at(parts.size() - 2) +
                QLatin1Char('/') + parts.at(parts.size() - 1);
    }
    if (s_.removeLeadingPlaylistSlash && p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    if (s_.slashMode != QLatin1String("/"))
        p.replace(QLatin1Char('/'), s_.slashMode);
    return p;
}

PlaylistFileWriter::Placed PlaylistFileWriter::place(const TrackRecord& original) const {
    using library::RecordKeys;
    // The defaults of a record that lacks them; most records hold all three and are read as they
    // are.
    TrackRecord filled;
    const bool whole = original.contains(RecordKeys::Album) && original.contains(RecordKeys::Artist) &&
                       original.contains(RecordKeys::SortKey);
    if (!whole) {
        filled = original;
        if (!filled.contains(RecordKeys::Album))
            filled.insert(RecordKeys::Album, QStringLiteral("Unknown Album"));
        if (!filled.contains(RecordKeys::Artist))
            filled.insert(RecordKeys::Artist, QStringLiteral("Unknown Artist"));
        if (!filled.contains(RecordKeys::SortKey))
            filled.insert(RecordKeys::SortKey, QStringLiteral("Unknown"));
    }
    const TrackRecord& record = whole ? original : filled;
    Placed placed;
    placed.card = library::cardForSortKey(record.text(RecordKeys::SortKey), s_.cutoff);
    placed.information = informationLine(record);
    // The source names the file, the card's placements and the number mark alike: decoded once.
    const QString source = library::Destinations::getSourcePathForSong(record);
    QString p = naming_.destinationFileFromSong ? naming_.destinationFileFromSong(record, source) : QString();
    if (naming_.cleanPath)
        p = naming_.cleanPath(p);
    // The line names the file that holds this track, also where another track holds its name.
    if (naming_.numberMark) {
        const QString mark = naming_.numberMark(source);
        if (!mark.isEmpty())
            p = core::withNumberMark(p, mark);
    }
    if (const auto& placements = placements_[placed.card == 2 ? 1 : 0]) {
        auto at = placements->constFind(source);
        // A track whose Location names no file any more, kept where it was.
        if (at == placements->constEnd() && record.contains(persistentIdKey_)) {
            at = placements->constFind(core::TrackOutcomes::byPersistentId(record.text(persistentIdKey_)));
            placed.byId = at != placements->constEnd();
        }
        if (at == placements->constEnd())
            placed.leftOut = true;
        // Where the sync placed it (a podcast by its tags, a name the card took for another):
        // the library's spelling only where the card takes both for the one file.
        else if (*at != p && core::cardNameKey(*at) != core::cardNameKey(p))
            p = *at;
    }
    placed.line = pathLine(p, placed.card == 1 ? naming_.prefix1 : naming_.prefix2);
    return placed;
}

PlaylistFileWriter::Identity PlaylistFileWriter::identityOf(const TrackRecord& record) const {
    Identity id;
    id.text = record.text(persistentIdKey_);
    if (id.text.size() == 16)
        id.number = id.text.toULongLong(&id.hex, 16);
    return id;
}

PlaylistFileWriter::Placed* PlaylistFileWriter::known(const Identity& id) {
    if (id.hex) {
        const auto it = placedById_.find(id.number);
        return it == placedById_.end() ? nullptr : &*it;
    }
    const auto it = placedByText_.find(id.text);
    return it == placedByText_.end() ? nullptr : &*it;
}

PlaylistFileWriter::Placed& PlaylistFileWriter::keep(const Identity& id, Placed placed) {
    if (id.hex)
        return *placedById_.insert(id.number, std::move(placed));
    return *placedByText_.insert(id.text, std::move(placed));
}

const PlaylistFileWriter::Placed& PlaylistFileWriter::placed(const TrackRecord& record) {
    const Identity id = identityOf(record);
    if (id.text.isEmpty()) {
        scratch_ = place(record);
        return scratch_;
    }
    if (Placed* p = known(id))
        return *p;
    return keep(id, place(record));
}

std::vector<const PlaylistFileWriter::Placed*>
PlaylistFileWriter::placeAll(const library::TrackRecords& tracks, std::vector<Placed>& unkept) {
    const size_t count = size_t(tracks.size());
    std::vector<Identity> ids(count);
    // The records to name: each without an identity, and the first of each identity the run has
    // not met.
    std::vector<size_t> toName;
    QSet<quint64> metNumbers;
    QSet<QString> metTexts;
    for (size_t i = 0; i < count; ++i) {
        ids[i] = identityOf(tracks[qsizetype(i)]);
        const Identity& id = ids[i];
        if (!id.text.isEmpty()) {
            if (known(id) || (id.hex ? metNumbers.contains(id.number) : metTexts.contains(id.text)))
                continue;
            if (id.hex)
                metNumbers.insert(id.number);
            else
                metTexts.insert(id.text);
        }
        toName.push_back(i);
    }
    std::vector<Placed> named = placeEach(tracks, toName);
    // Reserved whole: what it holds stays where it is.
    unkept.clear();
    unkept.reserve(toName.size());
    std::vector<const Placed*> out(count, nullptr);
    for (size_t k = 0; k < toName.size(); ++k) {
        const size_t i = toName[k];
        if (ids[i].text.isEmpty()) {
            unkept.push_back(std::move(named[k]));
            out[i] = &unkept.back();
        } else {
            keep(ids[i], std::move(named[k]));
        }
    }
    // Only once the run's memory has taken them all: taking one may move the others.
    for (size_t i = 0; i < count; ++i)
        if (!out[i])
            out[i] = known(ids[i]);
    return out;
}

std::vector<PlaylistFileWriter::Placed>
PlaylistFileWriter::placeEach(const library::TrackRecords& tracks, const std::vector<size_t>& which) const {
    const size_t n = which.size();
    std::vector<Placed> out(n);
    const size_t placers = n < kPlacedTogetherAtLeast ? 1 : platform::lanesFor(n, kPerPlacer, kPlacers);
    // Handed out a batch at a time, so that a placer slowed by a busy machine holds up no other.
    std::atomic<size_t> next{0};
    platform::runLanes(placers, [&](size_t) {
        constexpr size_t kBatch = 64;
        for (size_t from; (from = next.fetch_add(kBatch)) < n;)
            for (size_t k = from; k < std::min(n, from + kBatch); ++k)
                out[k] = place(tracks[qsizetype(which[k])]);
    });
    return out;
}

void PlaylistFileWriter::usePlacements(int card, std::optional<QHash<QString, QString>> placements) {
    placements_[card == 2 ? 1 : 0] = std::move(placements);
    placedById_.clear();
    placedByText_.clear();
}

bool PlaylistFileWriter::isLeftOut(const Placed& placed) {
    if (!placed.leftOut)
        return false;
    if (!loggedLeftOut_.contains(placed.line)) {
        loggedLeftOut_.insert(placed.line);
        core::LogToWindow(log_,
                          QStringLiteral("Left out of the playlists, as the sync did not place it:  %@  "),
                          placed.line);
    }
    return true;
}

namespace {

// Whether the file holds exactly these bytes.
bool holdsBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size())
        return false;
    return file.readAll() == bytes;
}

} // namespace

void PlaylistFileWriter::writePlaylistFile(const QString& path, const library::TrackRecords& tracks,
                                           int side) {
    const QString folder = platform::stringByDeletingLastPathComponent(path);
    if (!QDir().mkpath(folder))
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Error: %{public}@"), folder);

    // The whole file is made first: a file that already holds it is left as it is. A sync that
    // changed nothing makes each playlist as it made it last time, and replacing the file has the
    // file system free its blocks and take others, which on a busy disk waits for the disk.
    QStringEncoder encode(encodingOf(s_.playListEncoding));
    QByteArray body;
    QString chunk;
    chunk.reserve(kChunk + 1024);
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        body += encode(chunk);
        chunk.clear();
    };

    if (s_.playListHeaderFormat == 0)
        chunk += QLatin1String("#EXTM3U");
    const bool infoLines = s_.playListFormat == 0;
    const bool pathLines = s_.playListFormat == 0 || s_.playListFormat == 1;
    std::vector<Placed> unkept;
    const std::vector<const Placed*> named = placeAll(tracks, unkept);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        // Without a Location, only where the sync kept its file by the track's persistent ID.
        const bool located = tracks.at(i).contains(locationKey_);
        const Placed& p = *named[size_t(i)];
        if (!located && !p.byId)
            continue;
        if (s_.splitPlaylists && p.card != side)
            continue;
        if (isLeftOut(p))
            continue;
        if (infoLines) {
            chunk += lineEnd_;
            chunk += p.information;
        }
        if (pathLines) {
            chunk += lineEnd_;
            chunk += p.line;
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("Writing %{public}@ to playlist %{public}@"), p.line, path);
        }
        if (chunk.size() >= kChunk)
            flush();
    }
    chunk += lineEnd_;
    flush();
    if (holdsBytes(path, mark_ + body))
        return;

    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        core::LogToWindow(
            log_, QStringLiteral("Error removing an old playlist file before copying a new one:  %@  %@  "),
            path, player::MountChecks::posixErrorDescription(errno));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        (!mark_.isEmpty() && file.write(mark_) != mark_.size())) {
        core::LogToWindow(log_, QStringLiteral("Error writing header to playlist:  %@  Error: %@  "), path,
                          file.errorString());
        return;
    }
    const bool failed = file.write(body) != body.size();
    file.close();
    if (failed || file.error() != QFileDevice::NoError)
        core::LogToWindow(log_, QStringLiteral("Error writing playlist:  %@  Error: %@  "), path,
                          file.errorString());
}

} // namespace media
