#include "library/destinations.h"

#include "core/helpers.h"
#include "core/settings.h"
#include "library/location.h"
#include "library/tracklists.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"

#include <QTextBoundaryFinder>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {
// A long name's first `units` UTF-16 units, or fewer: it is cut only between two characters as a
// reader sees them. A cut inside a surrogate pair leaves half a character, which no card takes
// (the copy fails at every sync); one between a letter and its accent changes the letter.
QString leadingCharacters(const QString& name, qsizetype units) {
    if (units <= 0)
        return QString();
    if (units >= name.size())
        return name;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, name);
    boundaries.setPosition(units);
    const qsizetype at = boundaries.isAtBoundary() ? units : boundaries.toPreviousBoundary();
    return name.left(qMax<qsizetype>(at, 0));
}

// A tag that becomes one folder or file name on the card ("AC/DC" as the podcast form's artist,
// an album artist, a sort key) keeps its "/" out of the path: left in, it splits the name into
// folders. The library's own files have "_" there, which is also what the file-path form shows.
QString asOneName(QString tag) {
    return tag.replace(QLatin1Char('/'), QLatin1Char('_'));
}
} // namespace

int letterIndexForSortKey(const QString& sortKey) {
    if (sortKey.isEmpty())
        return 26;
    // Only the first unit matters, but it must be the first unit of the whole key upper-cased:
    // a mapping such as "ß" -> "SS" decides it. Plain ASCII needs no case table.
    char16_t first = sortKey.at(0).unicode();
    if (first >= 0x80)
        first =
            platform::uppercaseString(sortKey.left(sortKey.at(0).isHighSurrogate() ? 2 : 1)).at(0).unicode();
    else if (first >= 'a' && first <= 'z')
        first -= 'a' - 'A';
    return first >= 'A' && first <= 'Z' ? first - 'A' : 26;
}

QString letterFolderForIndex(int letterIndex) {
    if (letterIndex >= 0 && letterIndex < 26)
        return QString(QChar(char16_t('A' + letterIndex)));
    return QStringLiteral("1");
}

int cardForLetterIndex(int letterIndex, int cutoff) {
    int card = letterIndex < cutoff ? 1 : 2;
    if (cutoff == 0)
        card = 2;
    if (cutoff == 26)
        card = 1;
    return card;
}

int cardForSortKey(const QString& sortKey, int cutoff) {
    return cardForLetterIndex(letterIndexForSortKey(sortKey), cutoff);
}

QString additionalFileSortWord(const QStringList& parts, const QString& sortDescriptor, bool removeThe) {
    const qsizetype n = parts.size();
    if (n < 3)
        return QString();
    QString word = parts.at(n - 3);
    if (sortDescriptor == QLatin1String("Album"))
        word = parts.at(n - 2);
    else if (sortDescriptor == QLatin1String("Name"))
        word = parts.at(n - 1);
    return removeThe ? TrackLists::removeLeadingThe(word) : word;
}

NamingSettings NamingSettings::from(const core::Settings& settings) {
    const core::SettingsSnapshot v = settings.snapshot();
    NamingSettings s;
    // A number without value takes the setting's first-launch value.
    auto number = [&v](const auto& key, qint64 fallback) -> qint64 { return v.has(key) ? v.get(key) : fallback; };
    s.cutoff = static_cast<int>(number(core::keys::Cutoff, 13));
    s.capitalizeint = number(core::keys::Capitalizeint, 1);
    s.compilationsMode = number(core::keys::CompilationsMode, 0);
    s.useSortDescriptorForPath = v.get(core::keys::UseSortDescriptorForPath);
    s.sortDescriptor = v.get(core::keys::SortDescriptor);
    s.arrangeMusicInAlphabeticFolder = v.get(core::keys::ArrangeMusicInAlphabeticFolder);
    s.DAPDirectory = core::musicFolderBelowRoot(v.get(core::keys::DAPDirectory));
    s.longestComponent = static_cast<int>(number(core::keys::LongestComponent, 200));
    s.longestFileName = static_cast<int>(number(core::keys::LongestFileName, 200));
    return s;
}

QString Destinations::getSourcePathForSong(const TrackRecord& record) {
    const QString location = record.text(RecordKeys::Location);
    return sourcePathForLocation(location, percentDecodeStrict(location));
}

QString Destinations::sourcePathForLocation(const QString& location, const std::optional<QString>& decoded) {
    // A file URL stands for its file's path, whichever form it takes ("file://localhost/x" in
    // older library files, "file:///x" in newer ones and natively): the rows and the naming of
    // shared places tell sources apart by this text, so one file must have one.
    if (std::optional<QString> path = filePathFromLocation(location, decoded))
        return *std::move(path);
    QString path = decoded.value_or(location);
    if (path.contains(u"localhost")) {
        path.remove(QStringLiteral("file://localhost"));
        path.remove(QStringLiteral("file:/localhost"));
    }
    return path;
}

std::optional<QString> Destinations::getSortKeyFromPath(const TrackRecord& record) {
    if (!record.contains(RecordKeys::SortKey)) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Returning nil because getsortkeyfrompath cound not find SortKey in the song it "
                             "was passed."));
        return std::nullopt;
    }
    return record.text(RecordKeys::SortKey);
}

std::optional<QString> Destinations::getArtistFromPath(const TrackRecord& record) {
    if (!record.contains(RecordKeys::Location))
        return std::nullopt;
    const QString location = record.text(RecordKeys::Location);
    if (location.size() < 3)
        return std::nullopt;
    const QString decoded = percentDecodeStrict(location).value_or(location);
    const QStringList parts = decoded.split(QLatin1Char('/'));
    if (parts.size() < 4)
        return std::nullopt;
    return parts.at(parts.size() - 3);
}

QString Destinations::cleanedpathForFile(const QString& path) const {
    // The last three parts need the last three "/" of the path.
    qsizetype slashes[3];
    int found = 0;
    for (qsizetype i = path.size() - 1; i >= 0 && found < 3; --i)
        if (path.at(i) == QLatin1Char('/'))
            slashes[found++] = i;
    if (found < 3)
        return QString();
    auto shortened = [this](QStringView folder) {
        if (folder.size() <= s_.longestComponent)
            return folder.toString();
        const QString whole = folder.toString();
        return leadingCharacters(whole, s_.longestComponent - 9) + core::MD5ShortString(whole);
    };
    const QStringView text(path);
    QString out;
    out.reserve(path.size() - slashes[2]);
    out += QLatin1Char('/');
    out += shortened(text.mid(slashes[2] + 1, slashes[1] - slashes[2] - 1));
    out += QLatin1Char('/');
    out += shortened(text.mid(slashes[1] + 1, slashes[0] - slashes[1] - 1));
    out += text.mid(slashes[0]);
    return out;
}

QString Destinations::capitalised(const QString& path) const {
    if (s_.capitalizeint == 1)
        return platform::capitalizedString(path);
    if (s_.capitalizeint == 2)
        return platform::capitalizedString(platform::stringByDeletingPathExtension(path)) + QLatin1Char('.') +
               platform::lowercaseString(platform::pathExtension(path));
    return path;
}

QString Destinations::finish(QString path, int letterIndex, const QString& cardRoot) const {
    if (s_.arrangeMusicInAlphabeticFolder)
        path = QLatin1Char('/') + letterFolderForIndex(letterIndex) + path;
    if (s_.DAPDirectory.isEmpty())
        path = cardRoot + path;
    else
        path = cardRoot + QLatin1Char('/') + s_.DAPDirectory + path;

    // Only what lies after the card root is ours to change; the root names a volume or storage
    // that exists under exactly that name.
    QString rest = path.mid(cardRoot.size());
    const QString name = platform::stringByDeletingPathExtension(platform::lastPathComponent(rest));
    if (name.size() > s_.longestFileName) {
        const QString shortName = leadingCharacters(name, s_.longestFileName - 16) + core::MD5String(name);
        rest.replace(name, shortName);
    }
    // A tag of "." or ".." would become a folder that points at the card's own folders or above
    // the card: such a component becomes "Unknown".
    if (!rest.startsWith(QLatin1Char('.')) && !rest.contains(u"/."))
        return cardRoot + rest;
    QStringList parts = rest.split(QLatin1Char('/'));
    for (QString& p : parts)
        if (p == QLatin1String(".") || p == QLatin1String(".."))
            p = QStringLiteral("Unknown");
    return cardRoot + parts.join(QLatin1Char('/'));
}

QString Destinations::destinationFileFromSong(const TrackRecord& record, const QString& cardRoot,
                                              bool forPodcast) const {
    return destinationFileFromSong(record, getSourcePathForSong(record), cardRoot, forPodcast);
}

QString Destinations::destinationFileFromSong(const TrackRecord& record, const QString& sourcePath,
                                              const QString& cardRoot, bool forPodcast) const {
    QString path = cleanedpathForFile(sourcePath);
    if (forPodcast) {
        const QString extension = platform::pathExtension(path);
        QStringList parts = path.split(QLatin1Char('/'));
        parts.resize(qMax<qsizetype>(0, parts.size() - 3));
        path = parts.join(QLatin1Char('/')) + QLatin1Char('/') + asOneName(record.text(RecordKeys::Artist)) +
               QLatin1Char('/') + asOneName(record.text(RecordKeys::Album)) + QLatin1Char('/') +
               asOneName(record.text(RecordKeys::Name)) + QLatin1Char('.') + extension;
    }

    const std::optional<QString> sortKey = getSortKeyFromPath(record);
    int letterIndex = sortKey ? letterIndexForSortKey(*sortKey) : 26;
    const bool compilation = record.value(RecordKeys::Compilation).toBool();

    path = capitalised(path);

    const qsizetype firstFolderEnd = path.indexOf(QLatin1Char('/'), 1);
    bool rearranged = false;
    if (compilation && firstFolderEnd > 0) {
        const bool hasAlbumArtist = record.contains(RecordKeys::AlbumArtist);
        QString folder;
        if (s_.compilationsMode == 1 || (s_.compilationsMode == 2 && !hasAlbumArtist)) {
            folder = QStringLiteral("Compilation/");
            letterIndex = 2; // "C"
            rearranged = true;
        } else if (s_.compilationsMode == 2) {
            folder = platform::capitalizedString(asOneName(record.text(RecordKeys::AlbumArtist))) + QLatin1Char('/');
            rearranged = true;
        }
        if (rearranged)
            path = QLatin1Char('/') + folder + path.mid(firstFolderEnd + 1);
    }
    if (!rearranged && s_.useSortDescriptorForPath && sortKey && !sortKey->isEmpty() && firstFolderEnd > 0) {
        if (s_.sortDescriptor == QLatin1String("Album")) {
            path = QLatin1Char('/') + path.mid(firstFolderEnd + 1);
        } else {
            const QString folder = s_.capitalizeint == 1 || s_.capitalizeint == 2
                                       ? platform::capitalizedString(asOneName(*sortKey))
                                       : asOneName(*sortKey);
            path = QLatin1Char('/') + folder + QLatin1Char('/') + path.mid(firstFolderEnd + 1);
        }
    }
    return finish(path, letterIndex, cardRoot);
}

QString Destinations::destinationFolderImageFromSong(const TrackRecord& record,
                                                     const QString& cardRoot) const {
    return platform::stringByDeletingLastPathComponent(destinationFileFromSong(record, cardRoot)) +
           QStringLiteral("/folder.jpg");
}

QString Destinations::destinationForAdditionalFile(const QString& sourcePath, int letterIndex,
                                                   const QString& cardRoot) const {
    return finish(capitalised(cleanedpathForFile(sourcePath)), letterIndex, cardRoot);
}

} // namespace library
