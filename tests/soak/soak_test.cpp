// Random rounds of library changes as a person makes them, each followed by a whole sync onto real
// exFAT cards and checked against a model that knows what the person synced and nothing of how
// the program names files on a card:
// - each card holds exactly the bytes of the synced tracks that belong on it (a multiset of
//   content hashes over every file that is neither the person's nor a playlist; the card of a
//   track is its album artist's first letter against the split), beside the library's own files
//   where the library keeps its music on the card, and no empty folder below the top;
// - the person's own files on the cards (outside the music folder) and every file of the library
//   are untouched; a stray file the person left inside the music folder is removed, as any file
//   there that the library does not want;
// - the sync counts no error and counts as successful;
// - every playlist file the sync wrote lists, in order, files on the cards with the bytes of the
//   playlist's tracks, and the synced playlists are exactly the ones written; before the sync a
//   line is added by hand to every playlist file on the cards, so each synced one must be written;
// - a second sync right away changes nothing on the cards: every file, its playlists' too, keeps
//   its inode and time, unless the playlist folder is emptied first and its playlists written anew;
// - in some rounds a sync is cut short first, between a card's changes and its playlists (a stop,
//   or a card pulled out, as a card's playlists or card 2's copies begin): it is no success (a card
//   pulled is an error), and every playlist on the cards but the pulled card's names only files
//   that are on them. The whole sync after it must then put everything right.
//
// The seeds are fixed, so CI runs the same few rounds every time. A run by hand goes further:
//   QUIVEN_SOAK_ROUNDS=30 QUIVEN_SOAK_SEED=1234 build/bin/test_soak
// A failure names its configuration, seed and round, the changes of that round and what differed;
// the same seed replays the same rounds.

#include "e2efixture.h"
#include "platform/foundationtext.h"
#include "platform/mainthread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

using e2e::contentsOf;
using e2e::E2eHarness;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

QByteArray hashOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A card's whole tree: path -> "size hash" for a file, "folder" for a folder.
QMap<QString, QString> treeOf(const QString& root) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        out.insert(info.filePath().mid(root.size() + 1),
                   info.isDir() ? S("folder")
                                : QString::number(info.size()) + QLatin1Char(' ') +
                                      QString::fromLatin1(testsupport::md5OfFile(info.filePath())));
    }
    return out;
}

qint64 mtimeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec;
}

// "inode mtime": a file written again, in place or by a new file under its name, has another.
QString stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return S("missing");
    return QString::number(st.st_ino) + QLatin1Char(' ') + QString::number(st.st_mtim.tv_sec);
}

bool setMtime(const QString& path, qint64 second) {
    const timespec times[2] = {{second, 0}, {second, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Lines "a -> b" of two maps where they differ.
template <typename Map>
std::string differences(const Map& expected, const Map& actual) {
    std::string out;
    QStringList keys = expected.keys();
    for (const auto& k : actual.keys())
        if (!expected.contains(k))
            keys << k;
    keys.sort();
    keys.removeDuplicates();
    for (const QString& k : keys) {
        const bool inE = expected.contains(k), inA = actual.contains(k);
        if (inE && inA && expected.value(k) == actual.value(k))
            continue;
        out += "  " + k.toStdString() + ": expected " +
               (inE ? QVariant(expected.value(k)).toString().toStdString() : std::string("nothing")) +
               ", found " + (inA ? QVariant(actual.value(k)).toString().toStdString() : std::string("nothing")) +
               "\n";
    }
    return out;
}

// The two configurations of cards.
struct Config {
    const char* name;
    int cards;          // 1: everything on card 1; 2: split by the album artist's first letter
    int cutoff;         // the split
    bool singleThreaded;
    unsigned seed;      // fixed for CI; QUIVEN_SOAK_SEED replaces it
    int rounds;         // kept small for CI; QUIVEN_SOAK_ROUNDS replaces it
    const char* musicFolder = "Music"; // the setting as the person typed it; the folder is "Music"
    bool libraryOnCard = false;        // the library's own music lies in card 1's music folder
    bool splitPlaylists = false;       // each card's playlist files list that card's tracks
    const char* playlistFolder = "";   // where the playlist files go ("" the card's top)
    int playlistFolderAction = 1;      // 2: that folder is emptied before they go in
    bool sameSizeNames = false;        // half the changes are tracks of one size whose names collide
};

// Besides the plain set-up: the music folder typed with slashes around it (it must still be the
// folder "Music": a sync that put the music elsewhere, or nothing, would say so), and a library
// that keeps its own music in the card's music folder (those files are the person's only copies:
// kept whether synced or not, and never counted as the sync's).
const Config kConfigs[] = {
    {"OneCard", 1, 26, true, 20261215u, 4},
    {"TwoCardsSplitByLetter", 2, 13, false, 40007u, 4},
    {"MusicFolderTypedWithSlashes", 2, 13, true, 99u, 2, "/Music/"},
    {"LibraryOnTheCard", 1, 26, true, 777u, 4, "Music", true},
    {"SplitPlaylistsInAFolder", 2, 13, false, 5151u, 3, "Music", false, true, "Playlists", 2},
    {"SameSizeNamesCollide", 1, 26, true, 6202u, 4, "Music", false, false, "", 1, true},
};

void PrintTo(const Config& c, std::ostream* os) {
    *os << c.name << " seed " << c.seed << ", " << c.rounds << " rounds";
}

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// ---------------------------------------------------------------------------------------------
// The person's library.

const QString kMusicPlaylist = S("00000000000000A0");
const QString kSyncFolder = S("00000000000000B0");     // "Quiven"
const QString kNestedFolder = S("00000000000000B1");   // "Trips", inside "Quiven"
const QString kArchiveFolder = S("00000000000000C0");  // "Archive", at the top level

const char* const kArtists[] = {"Abba", "Beatles", "Cure", "Doors", "Eagles", "Fleetwood Mac",
                                "Muse", "Nirvana", "Oasis", "Queen", "Radiohead", "Wings", "Zappa",
                                "Émilie Simon", "10cc", "Sigur Rós", "Simon & Garfunkel",
                                "Guns N' Roses", "the The", "Kraftwerk"};
const char* const kAlbums[] = {"Arrival", "Help!", "Disintegration", "Strange Days", "Rumours",
                               "OK Computer", "Jazz", "Nevermind", "Band on the Run", "Café Society",
                               "Live, Vol. 2", "Greatest Hits (Remastered)", "Ágætis byrjun"};
const char* const kTitles[] = {"Dancing Queen", "Yesterday", "Lullaby", "People Are Strange",
                               "Hysteria", "Lithium", "Airbag", "Jet", "Don't Stop", "Café del Mar",
                               "Rock & Roll", "What's Up?", "Ça plane pour moi", "Hey Jude (Remix)",
                               "Mustapha", "Supersonic", "Heroes", "Hoppípolla"};
// Some of them one file name on a card: apart only in case, or in what a card cannot hold.
const char* const kPlaylistNames[] = {"Road Trip",   "Chill",    "Morning Run", "Café Mix",   "Rock & Roll",
                                      "80's Hits",   "Sunday",   "Late Night",  "Party",      "Focus",
                                      "Summer 2019", "Dinner",   "Gym",         "Rainy Days", "ROAD TRIP",
                                      "road trip",   "CAFÉ MIX", "Mix: A",      "Mix A",      "Mix? A"};

struct ModelTrack {
    int id = 0;
    QString title, artist, album, extension;
    QString path; // the source file
    QByteArray hash;
};

struct ModelPlaylist {
    QString id, name, parent;
    QList<int> items;
};

// Makes the bytes of tracks: the harness's one second of sound of each kind, made unique by a tag
// of the kind's own format (an ID3v2 frame for mp3, a "free" box for m4a). The tag's padding
// gives every file of the run a size of its own, except where a round asks for a file of another
// file's size: the sync must not take one for the other.
class Sounds {
public:
    bool load(const QString& folder) {
        for (const char* ext : {"m4a", "mp3"}) {
            const QString path = folder + S("/model.") + S(ext);
            QString error;
            if (!e2e::makeTrackFile(path, S(ext), &error)) {
                ADD_FAILURE() << error.toStdString();
                return false;
            }
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            models_[S(ext)] = f.readAll();
        }
        // The mp3 encoder's own ID3v2 tag goes; the file gets one tag, ours.
        QByteArray& mp3 = models_[S("mp3")];
        if (mp3.startsWith("ID3") && mp3.size() > 10) {
            const auto b = [&mp3](int i) { return quint32(quint8(mp3.at(i))); };
            qsizetype tag = 10 + qsizetype((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
            if (mp3.at(5) & 0x10)
                tag += 10;
            mp3.remove(0, tag);
        }
        return true;
    }

    QByteArray make(const QString& extension, const QString& marker) {
        for (int padding = 0;; ++padding) {
            const QByteArray bytes = extension == S("mp3") ? mp3(marker, padding) : m4a(marker, padding);
            if (sizes_.insert(bytes.size()).second)
                return bytes;
        }
    }

    // Bytes of another track of exactly this size (a tag padded to it), for the pairs of files a
    // card cannot tell apart by size; empty when the kind's smallest file is larger.
    QByteArray ofSize(const QString& extension, const QString& marker, qsizetype size) {
        const qsizetype smallest = (extension == S("mp3") ? mp3(marker, 0) : m4a(marker, 0)).size();
        if (size < smallest)
            return QByteArray();
        sizes_.insert(size);
        return extension == S("mp3") ? mp3(marker, int(size - smallest)) : m4a(marker, int(size - smallest));
    }

    // A file of unique size that is no track, for strays.
    QByteArray junk(const QString& marker) {
        QByteArray bytes = "stray " + marker.toUtf8() + "\n";
        while (!sizes_.insert(bytes.size()).second)
            bytes += '.';
        return bytes;
    }

private:
    static QByteArray be32(quint32 v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return out;
    }
    static QByteArray syncsafe(quint32 v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((v >> (21 - 7 * i)) & 0x7F);
        return out;
    }
    QByteArray mp3(const QString& marker, int padding) const {
        const QByteArray payload = QByteArray(1, '\0') + "quiven-soak" + QByteArray(1, '\0') + marker.toUtf8();
        const QByteArray frame = "TXXX" + be32(quint32(payload.size())) + QByteArray(2, '\0') + payload;
        const QByteArray body = frame + QByteArray(padding, '\0');
        return "ID3" + QByteArray("\x03\x00\x00", 3) + syncsafe(quint32(body.size())) + body +
               models_.value(S("mp3"));
    }
    QByteArray m4a(const QString& marker, int padding) const {
        const QByteArray payload = "quiven-soak " + marker.toUtf8() + QByteArray(padding, '\0');
        return models_.value(S("m4a")) + be32(quint32(8 + payload.size())) + "free" + payload;
    }

    QMap<QString, QByteArray> models_;
    std::set<qsizetype> sizes_;
};

class Person {
public:
    Person(E2eHarness& h, std::mt19937& rng, Sounds& sounds, bool sameSizeNames = false)
        : h_(h), rng_(rng), sounds_(sounds), sameSizeNames_(sameSizeNames) {}

    QMap<int, ModelTrack> tracks;
    QList<ModelPlaylist> playlists; // not the folders, not the library's own music playlist
    QStringList did;                // what the current round changed, for a failure's report

    int pick(int n) { return n <= 1 ? 0 : int(rng_() % unsigned(n)); }
    bool chance(int percent) { return int(rng_() % 100u) < percent; }
    template <typename T, size_t N>
    QString any(const T (&list)[N]) {
        return S(list[pick(int(N))]);
    }

    // A new version of a track's bytes at its place.
    bool reencode(int id) { return encode(tracks[id]); }
    // Other bytes of a track's kind, of a size no file of the run had.
    QByteArray otherBytes(const ModelTrack& t) { return sounds_.make(t.extension, S("other bytes")); }

    static bool synced(const ModelPlaylist& p) { return p.parent == kSyncFolder || p.parent == kNestedFolder; }

    // The start: a dozen tracks, two synced playlists (one in a folder inside "Quiven") and two
    // that are not synced.
    bool begin() {
        for (int i = 0; i < 12; ++i)
            if (!newTrack())
                return false;
        const QList<int> ids = tracks.keys();
        auto some = [&](int n) {
            QList<int> out = ids;
            std::shuffle(out.begin(), out.end(), rng_);
            return out.mid(0, n);
        };
        addPlaylist(kSyncFolder, some(7));
        addPlaylist(kNestedFolder, some(4));
        addPlaylist(kArchiveFolder, some(3));
        addPlaylist(QString(), some(3));
        did.clear();
        return true;
    }

    // One round: two to five changes.
    bool round() {
        did.clear();
        const int changes = 2 + pick(4);
        for (int i = 0; i < changes; ++i)
            if (!(sameSizeNames_ && chance(50) ? collide() : change()))
                return false;
        return true;
    }

    // Whether collide() made the track one of a pair of one name and size.
    bool paired(int id) const {
        return std::any_of(pairs_.begin(), pairs_.end(), [id](const auto& p) { return p.first == id || p.second == id; });
    }

    QList<int> syncedTracks() const {
        QList<int> out;
        for (const ModelPlaylist& p : playlists)
            if (synced(p))
                for (int id : p.items)
                    if (!out.contains(id))
                        out << id;
        return out;
    }

    bool writeLibrary() {
        QList<fixture::Track> records;
        QList<int> all;
        for (const ModelTrack& t : tracks) {
            fixture::Track r;
            r.id = t.id;
            r.name = t.title;
            r.artist = r.albumArtist = t.artist;
            r.album = t.album;
            r.trackNumber = t.id;
            r.kind = t.extension == S("mp3") ? S("MPEG audio file") : S("AAC audio file");
            r.location = S("file://") + QString::fromLatin1(QUrl::toPercentEncoding(t.path, "/"));
            records << r;
            all << t.id;
        }
        QList<fixture::Playlist> list{
            {S("Music"), kMusicPlaylist, QString(), false, true, all},
            {S("Quiven"), kSyncFolder, QString(), true, false, {}},
            {S("Trips"), kNestedFolder, kSyncFolder, true, false, {}},
            {S("Archive"), kArchiveFolder, QString(), true, false, {}},
        };
        for (const ModelPlaylist& p : playlists)
            list << fixture::Playlist{p.name, p.id, p.parent, false, false, p.items};
        return h_.writeLibrary(records, list);
    }

private:
    // Where the library keeps its music: the harness's music folder, and a second folder beside it.
    QString mediaFolder() const { return h_.musicFolder(); }
    QString otherFolder() const { return QFileInfo(h_.musicFolder()).path() + S("/Elsewhere"); }

    bool writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
            return false;
        }
        return true;
    }

    // A place for a track's file that no file had in this run. The number keeps every file name
    // of the run apart, whatever a card's names make of the rest.
    QString newPath(const ModelTrack& t) {
        // Now and then the place of another track of the same artist (so on the same card) in
        // other letter cases: a file of its own where the library lives, one name on the card.
        if (chance(20) && !mediaFolder().startsWith(h_.root(1) + QLatin1Char('/'))) {
            QList<const ModelTrack*> others;
            for (const ModelTrack& o : tracks)
                if (o.id != t.id && o.extension == t.extension && o.artist == t.artist)
                    others << &o;
            if (!others.isEmpty()) {
                const QString variant = caseVariant(others.at(pick(int(others.size())))->path, chance(50));
                if (!used(variant))
                    return platform::stringByDeletingPathExtension(variant) + QLatin1Char('.') + t.extension;
            }
        }
        const QString base = chance(15) ? otherFolder() : mediaFolder();
        return base + QLatin1Char('/') + onDisk(any(kArtists)) + QLatin1Char('/') + onDisk(any(kAlbums)) +
               QLatin1Char('/') + QString::asprintf("%03d ", ++files_) + onDisk(t.title) + QLatin1Char('.') +
               t.extension;
    }

    // The path with its artist folder, album folder and file name in upper or lower case: one name
    // on a card, a file of its own where the library lives.
    static QString caseVariant(const QString& path, bool upper) {
        const qsizetype cut = QFileInfo(QFileInfo(QFileInfo(path).path()).path()).path().size();
        const QString rest = path.mid(cut);
        return path.left(cut) + (upper ? rest.toUpper() : rest.toLower());
    }
    bool used(const QString& path) const {
        bool taken = QFileInfo::exists(path);
        for (const ModelTrack& o : tracks)
            taken = taken || o.path == path;
        return taken;
    }

    // Tracks of one size whose names on the card collide, coming and going from round to round:
    // a new synced track at another synced track's place in other letter cases, or at that
    // place's numbered name (a real track called "... 2"), with that track's very size; or one
    // track of such a pair leaving its playlists or the library, which hands the numbered names
    // to other tracks.
    bool collide() {
        if (!pairs_.isEmpty() && chance(40)) {
            const auto [first, second] = pairs_.takeAt(pick(int(pairs_.size())));
            const int id = chance(50) ? first : second;
            if (!tracks.contains(id))
                return true;
            for (ModelPlaylist& p : playlists)
                p.items.removeAll(id);
            if (chance(50)) {
                did << S("deleted track ") + describe(tracks.value(id)) + S(", one of a pair of one name and size");
                tracks.remove(id);
            } else {
                did << S("dropped track ") + describe(tracks.value(id)) +
                           S(" from every playlist, one of a pair of one name and size");
            }
            return true;
        }
        const QList<int> syncedIds = syncedTracks();
        ModelPlaylist* into = anyPlaylist(true);
        if (syncedIds.isEmpty() || !into)
            return true;
        const ModelTrack like = tracks.value(syncedIds.at(pick(int(syncedIds.size()))));
        const int how = pick(3);
        const QString path =
            how < 2 ? caseVariant(like.path, how == 0)
                    : platform::stringByDeletingPathExtension(like.path) + S(" 2.") + like.extension;
        if (used(path))
            return true;
        ModelTrack t = like;
        t.id = 100 + nextTrack_++;
        t.path = path;
        const QByteArray bytes = sounds_.ofSize(t.extension, QString::asprintf("track %d version %d", t.id, ++versions_),
                                                QFileInfo(like.path).size());
        // A size too small for this track's own marker: no pair this time.
        if (bytes.isEmpty())
            return true;
        if (!writeFile(t.path, bytes))
            return false;
        t.hash = hashOf(bytes);
        tracks.insert(t.id, t);
        into->items.insert(pick(int(into->items.size()) + 1), t.id);
        pairs_.append({like.id, t.id});
        did << S("added track ") + describe(t) + S(" of the size of ") + describe(like) +
                   (how < 2 ? S(", one name on the card") : S(", at its numbered name"));
        return true;
    }

    // A name as the person's file manager would have saved it where the library lives: a library
    // kept on an exFAT card cannot hold "?" or ":" in a file name (the tags keep them).
    static QString onDisk(QString name) {
        for (QChar& c : name)
            if (QStringView(u"\"*:<>?|").contains(c))
                c = QLatin1Char('_');
        return name;
    }

    bool encode(ModelTrack& t) {
        const QByteArray bytes = sounds_.make(t.extension, QString::asprintf("track %d version %d", t.id, ++versions_));
        t.hash = hashOf(bytes);
        return writeFile(t.path, bytes);
    }

    // sameSizeAs: a file whose size the new track's takes (0: a size of its own).
    bool newTrack(qint64 sameSizeAs = 0) {
        ModelTrack t;
        t.id = 100 + nextTrack_++;
        t.title = any(kTitles);
        t.artist = any(kArtists);
        t.album = any(kAlbums);
        t.extension = chance(50) ? S("mp3") : S("m4a");
        t.path = newPath(t);
        const QByteArray same =
            sameSizeAs > 0
                ? sounds_.ofSize(t.extension, QString::asprintf("track %d version %d", t.id, ++versions_),
                                 sameSizeAs)
                : QByteArray();
        if (same.isEmpty() ? !encode(t) : !writeFile(t.path, same))
            return false;
        if (!same.isEmpty())
            t.hash = hashOf(same);
        tracks.insert(t.id, t);
        return true;
    }

    void addPlaylist(const QString& parent, const QList<int>& items) {
        ModelPlaylist p;
        p.id = QString::asprintf("0000000000001%03X", nextPlaylist_++);
        p.name = newPlaylistName();
        p.parent = parent;
        p.items = items;
        playlists << p;
    }

    // Names the person gives no two playlists; names that are one file on a card are fine.
    QString newPlaylistName() {
        for (int attempt = 0;; ++attempt) {
            QString name = any(kPlaylistNames);
            if (attempt > 20)
                name += QString::asprintf(" %d", nextPlaylist_ + attempt);
            bool taken = false;
            for (const ModelPlaylist& p : playlists)
                taken = taken || p.name == name;
            if (!taken)
                return name;
        }
    }

    ModelPlaylist* anyPlaylist(bool syncedOnly) {
        QList<ModelPlaylist*> out;
        for (ModelPlaylist& p : playlists)
            if (!syncedOnly || synced(p))
                out << &p;
        return out.isEmpty() ? nullptr : out.at(pick(int(out.size())));
    }
    int syncedCount() const {
        return int(std::count_if(playlists.begin(), playlists.end(), [](const ModelPlaylist& p) { return synced(p); }));
    }
    ModelTrack* anyTrack() {
        if (tracks.isEmpty())
            return nullptr;
        auto it = tracks.begin();
        std::advance(it, pick(int(tracks.size())));
        return &it.value();
    }
    QString describe(const ModelTrack& t) const {
        return QString::asprintf("%d ", t.id) + t.artist + S(" - ") + t.title + S(" (") +
               t.path.mid(h_.home().path().size() + 1) + S(")");
    }

    bool change() {
        switch (pick(15)) {
        case 0:
        case 1: { // a new track, into a playlist or two
            if (!newTrack())
                return false;
            const int id = nextTrack_ + 99;
            for (int n = 1 + pick(2); n > 0; --n)
                if (ModelPlaylist* p = anyPlaylist(chance(70)); p && !p->items.contains(id))
                    p->items.insert(pick(int(p->items.size()) + 1), id);
            did << S("added track ") + describe(tracks.value(id));
            return true;
        }
        case 2: { // an existing track into another playlist
            ModelTrack* t = anyTrack();
            ModelPlaylist* p = anyPlaylist(chance(70));
            if (t && p && !p->items.contains(t->id)) {
                p->items.insert(pick(int(p->items.size()) + 1), t->id);
                did << S("put track %1 into playlist ").arg(t->id) + p->name;
            }
            return true;
        }
        case 3: { // dropped from a playlist
            ModelPlaylist* p = anyPlaylist(chance(70));
            if (p && !p->items.isEmpty()) {
                const int id = p->items.takeAt(pick(int(p->items.size())));
                did << S("dropped track %1 from playlist ").arg(id) + p->name;
            }
            return true;
        }
        case 4: { // deleted from the library, its file with it or kept
            ModelTrack* t = anyTrack();
            if (!t)
                return true;
            const ModelTrack gone = *t;
            for (ModelPlaylist& p : playlists)
                p.items.removeAll(gone.id);
            tracks.remove(gone.id);
            const bool removeFile = chance(50);
            if (removeFile && !QFile::remove(gone.path)) {
                ADD_FAILURE() << "cannot remove " << gone.path.toStdString();
                return false;
            }
            did << S("deleted track ") + describe(gone) + (removeFile ? S(" and its file") : S(", file kept"));
            return true;
        }
        case 5: { // renamed: title, artist or both (the album artist with the artist)
            ModelTrack* t = anyTrack();
            if (!t)
                return true;
            const QString before = describe(*t);
            const int what = pick(3);
            if (what != 1)
                t->title = any(kTitles) + S(" (Live)");
            if (what != 0)
                t->artist = any(kArtists);
            did << S("renamed ") + before + S(" to ") + t->artist + S(" - ") + t->title;
            return true;
        }
        case 6:
        case 7: { // re-encoded: new bytes at the same place
            ModelTrack* t = anyTrack();
            if (!t)
                return true;
            if (!encode(*t))
                return false;
            did << S("re-encoded ") + describe(*t);
            return true;
        }
        case 8: { // moved on disk: the Location changes, the bytes stay
            ModelTrack* t = anyTrack();
            if (!t)
                return true;
            const QString from = t->path;
            t->path = newPath(*t);
            QDir().mkpath(QFileInfo(t->path).path());
            if (!QFile::rename(from, t->path)) {
                ADD_FAILURE() << "cannot move " << from.toStdString() << " to " << t->path.toStdString();
                return false;
            }
            did << S("moved on disk ") + describe(*t);
            return true;
        }
        case 9: { // a new playlist in the sync folder or the folder inside it
            QList<int> items;
            for (int n = pick(5); n > 0; --n)
                if (ModelTrack* t = anyTrack(); t && !items.contains(t->id))
                    items << t->id;
            addPlaylist(chance(70) ? kSyncFolder : kNestedFolder, items);
            did << S("new synced playlist ") + playlists.last().name;
            return true;
        }
        case 10: { // renamed playlist
            ModelPlaylist* p = anyPlaylist(chance(80));
            if (!p)
                return true;
            const QString before = p->name;
            const QString name = newPlaylistName();
            p->name = name;
            did << S("renamed playlist ") + before + S(" to ") + name;
            return true;
        }
        case 11: { // a playlist moved: out of the sync folder, into it, or within it
            ModelPlaylist* p = anyPlaylist(false);
            if (!p)
                return true;
            const QString places[] = {kSyncFolder, kNestedFolder, kArchiveFolder, QString()};
            const QString to = places[pick(4)];
            // At least one playlist stays synced: a sync of nothing is refused, by design.
            if (synced(*p) && to != kSyncFolder && to != kNestedFolder && syncedCount() == 1)
                return true;
            p->parent = to;
            did << S("moved playlist ") + p->name + S(" to ") +
                       (to == kSyncFolder ? S("Quiven")
                                          : to == kNestedFolder ? S("Quiven/Trips")
                                                                : to == kArchiveFolder ? S("Archive") : S("the top"));
            return true;
        }
        case 13: { // a synced track leaves every playlist, and a new one of its very size comes
            ModelPlaylist* into = anyPlaylist(true);
            QList<int> syncedIds = syncedTracks();
            if (!into || syncedIds.isEmpty())
                return true;
            const ModelTrack& left = tracks[syncedIds.at(pick(int(syncedIds.size())))];
            for (ModelPlaylist& p : playlists)
                p.items.removeAll(left.id);
            if (!newTrack(QFileInfo(left.path).size()))
                return false;
            const int id = nextTrack_ + 99;
            into->items.insert(pick(int(into->items.size()) + 1), id);
            did << S("dropped track %1 from every playlist; added track ").arg(left.id) +
                       describe(tracks.value(id)) + S(" of its size");
            return true;
        }
        case 14: { // a new synced track, and a file of the person's own of its size in the music folder
            ModelPlaylist* into = anyPlaylist(true);
            if (!into)
                return true;
            if (!newTrack())
                return false;
            const int id = nextTrack_ + 99;
            into->items.insert(pick(int(into->items.size()) + 1), id);
            QByteArray junk = sounds_.junk(QString::asprintf("memo %d", ++memos_));
            junk.append(
                QByteArray(std::max<qint64>(0, QFileInfo(tracks.value(id).path).size() - junk.size()), 'm'));
            const QString memo = h_.root(1) + QString::asprintf("/Music/Old Stuff/memo %d.wav", memos_);
            if (!writeFile(memo, junk))
                return false;
            did << S("added track ") + describe(tracks.value(id)) + S(" and ") +
                       memo.mid(h_.root(1).size() + 1) + S(" of its size in the music folder");
            return true;
        }
        default: { // shuffled order
            ModelPlaylist* p = anyPlaylist(chance(80));
            if (p && p->items.size() > 1) {
                std::shuffle(p->items.begin(), p->items.end(), rng_);
                did << S("shuffled playlist ") + p->name;
            }
            return true;
        }
        }
    }

    E2eHarness& h_;
    std::mt19937& rng_;
    Sounds& sounds_;
    const bool sameSizeNames_;
    QList<std::pair<int, int>> pairs_; // tracks collide() made of one name and size
    int nextTrack_ = 1, nextPlaylist_ = 1, files_ = 0, versions_ = 0, memos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The cards as the model sees them.

// The person's own files on each card, outside the music folder (beside it, in a folder whose
// name begins like it, a playlist of their own) and an empty folder of theirs.
struct PersonsFiles {
    QMap<QString, QByteArray> files; // path -> bytes
    QStringList folders;

    bool plant(E2eHarness& h, int cards) {
        for (int side = 1; side <= cards; ++side) {
            const QString root = h.root(side);
            const QMap<QString, QByteArray> mine{
                {root + S("/notes.txt"), "my notes " + root.toUtf8()},
                {root + S("/Music2/keep.mp3"), "not for the sync " + root.toUtf8()},
                {root + S("/Podcasts/Show/ep01.mp3"), "an episode " + root.toUtf8()},
                {root + S("/Person Mix.m3u"), "#EXTM3U\n\\Music2\\keep.mp3\n"},
            };
            for (auto it = mine.begin(); it != mine.end(); ++it) {
                QDir().mkpath(QFileInfo(it.key()).path());
                QFile f(it.key());
                if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size()) {
                    ADD_FAILURE() << "cannot write " << it.key().toStdString();
                    return false;
                }
                files.insert(it.key(), it.value());
            }
            folders << root + S("/Empty Folder");
            QDir().mkpath(folders.last());
        }
        return true;
    }

    void expectUntouched() const {
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile f(it.key());
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == it.value())
                << "the person's file " << it.key().toStdString() << " was changed or removed";
        }
        for (const QString& folder : folders)
            EXPECT_TRUE(QFileInfo(folder).isDir()) << "the person's folder " << folder.toStdString() << " is gone";
    }
};

class Soak : public ::testing::TestWithParam<Config> {
protected:
    int cardOf(const ModelTrack& t) const {
        if (config.cutoff >= 26)
            return 1;
        if (config.cutoff <= 0)
            return 2;
        const QString key = t.artist.toUpper();
        const int index = !key.isEmpty() && key.at(0) >= QLatin1Char('A') && key.at(0) <= QLatin1Char('Z')
                              ? key.at(0).unicode() - 'A'
                              : 26;
        return index < config.cutoff ? 1 : 2;
    }

    // Counts of content hashes: what a card holds, what the model wants there.
    // Every file on the card but the person's and the playlists: wherever the sync put music, and
    // whatever it left.
    QMap<QString, int> musicOnCard(int side, QMap<QString, QString>* where) const {
        QMap<QString, int> out;
        const QString root = h->root(side);
        const QMap<QString, QByteArray> files = contentsOf(root);
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (persons.files.contains(root + QLatin1Char('/') + it.key()) ||
                it.key().endsWith(S(".m3u"), Qt::CaseInsensitive))
                continue;
            out[QString::fromLatin1(it.value())] += 1;
            (*where)[QString::fromLatin1(it.value())] += it.key() + S(" ");
        }
        return out;
    }
    QMap<QString, int> musicWanted(int side, QMap<QString, QString>* what) const {
        QMap<QString, int> out;
        for (int id : person->syncedTracks()) {
            const ModelTrack& t = person->tracks[id];
            if (cardOf(t) != side)
                continue;
            out[QString::fromLatin1(t.hash)] += 1;
            (*what)[QString::fromLatin1(t.hash)] += QString::asprintf("track %d ", id);
        }
        // The library's own files on the card stay there, synced or not.
        const QString folder = h->root(side) + QLatin1Char('/');
        for (const ModelTrack& t : person->tracks)
            if (t.path.startsWith(folder)) {
                out[QString::fromLatin1(t.hash)] += 1;
                (*what)[QString::fromLatin1(t.hash)] += QString::asprintf("the library's file of track %d ", t.id);
            }
        return out;
    }

    // The library's files: every file of the library's folders in the home; on a card, where the
    // sync owns the rest of the music folder, every track's file.
    QMap<QString, QByteArray> sources() const {
        if (!config.libraryOnCard)
            return contentsOf(h->home().path() + S("/Music"));
        QMap<QString, QByteArray> out{{h->libraryPath(), testsupport::md5OfFile(h->libraryPath())}};
        for (const ModelTrack& t : person->tracks)
            out.insert(t.path, testsupport::md5OfFile(t.path));
        return out;
    }

    void expectMusic() {
        for (int side = 1; side <= config.cards; ++side) {
            QMap<QString, QString> where, what;
            const QMap<QString, int> found = musicOnCard(side, &where);
            const QMap<QString, int> wanted = musicWanted(side, &what);
            if (found == wanted)
                continue;
            std::string detail;
            QStringList hashes = found.keys() + wanted.keys();
            hashes.removeDuplicates();
            for (const QString& hash : hashes)
                if (found.value(hash) != wanted.value(hash))
                    detail += "  " + hash.toStdString() + ": wanted " + std::to_string(wanted.value(hash)) + " (" +
                              what.value(hash).toStdString() + "), found " + std::to_string(found.value(hash)) +
                              " (" + where.value(hash).toStdString() + ")\n";
            ADD_FAILURE() << "card " << side << " does not hold the synced tracks (and the library's own files):\n"
                          << detail;
        }
        // A sync leaves no empty folder behind (the music folder itself, at the top, may be empty).
        for (int side = 1; side <= config.cards; ++side) {
            const QString root = h->root(side);
            QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (!it.filePath().mid(root.size() + 1).contains(QLatin1Char('/')))
                    continue;
                EXPECT_FALSE(QDir(it.filePath())
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                                 .isEmpty())
                    << "an empty folder is left on card " << side << ": " << it.filePath().toStdString();
            }
        }
    }

    // Whether each card gets playlist files of its own: split playlists, with tracks on both cards.
    bool eachCardItsPlaylists() const {
        return config.splitPlaylists && config.cards == 2 && config.cutoff > 0 && config.cutoff < 26;
    }

    // The playlist files on the cards, not the person's.
    QStringList playlistFiles() const {
        QStringList out;
        for (int side = 1; side <= config.cards; ++side) {
            QDirIterator it(h->root(side), {S("*.m3u"), S("*.M3u"), S("*.M3U")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (!persons.files.contains(it.filePath()))
                    out << it.filePath();
            }
        }
        out.sort();
        return out;
    }

    // A playlist as the model sees it: one line per entry, the hash of the file it names and the
    // title and artist it shows. The player reads a split playlist's lines on the playlist's own
    // card, and the lines of a playlist that names both cards' tracks on either card: a line that
    // names a file on both names no one track.
    QString playlistOnCard(const QString& path) const {
        const bool split = eachCardItsPlaylists();
        QList<int> sides;
        for (int side = 1; side <= config.cards; ++side)
            if (!split || path.startsWith(h->root(side) + QLatin1Char('/')))
                sides << side;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return S("unreadable");
        QStringList out;
        QString info;
        for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.isEmpty() || line == S("#EXTM3U"))
                continue;
            if (line.startsWith(S("#EXTINF:"))) {
                info = line.mid(line.indexOf(QLatin1Char(',')) + 1);
                continue;
            }
            QString relative = line;
            relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
            while (relative.startsWith(QLatin1Char('/')))
                relative.remove(0, 1);
            QString hash = S("no file on a card for ") + line;
            int found = 0;
            for (int side : sides) {
                const QString file = h->root(side) + QLatin1Char('/') + relative;
                if (QFileInfo(file).isFile() && ++found == 1)
                    hash = QString::fromLatin1(testsupport::md5OfFile(file));
            }
            if (found > 1)
                hash = S("a file on both cards for ") + line;
            out << hash + S(" | ") + info;
            info.clear();
        }
        return out.join(QLatin1Char('\n'));
    }
    // side 0: every track of the playlist; 1 or 2: those on that card.
    QString playlistWanted(const ModelPlaylist& p, int side) const {
        QStringList out;
        for (int id : p.items) {
            const ModelTrack& t = person->tracks[id];
            if (side != 0 && cardOf(t) != side)
                continue;
            out << QString::fromLatin1(t.hash) + S(" | ") + t.title + S(" - ") + t.artist;
        }
        return out.join(QLatin1Char('\n'));
    }

    static constexpr qint64 kPlanted = 978307200; // 2001-01-01: a file written since has a later time

    // Every playlist file gets a line added by hand and the old time. A playlist file is written
    // only when the card's bytes differ from the sync's, so now the sync writes each of its own
    // playlists again, and after it those with a new time are exactly what it wrote; the files of
    // playlists it no longer writes keep the line and the old time.
    void changePlaylistsByHand() {
        for (const QString& path : playlistFiles()) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::Append) && f.write("by hand.mp3\n") == 12) << path.toStdString();
            f.close();
            EXPECT_TRUE(setMtime(path, kPlanted)) << path.toStdString();
        }
    }

    QStringList writtenPlaylists() const {
        QStringList out;
        for (const QString& path : playlistFiles())
            if (mtimeOf(path) != kPlanted)
                out << path;
        return out;
    }

    void expectPlaylists(const QStringList& written) {
        QStringList found, wanted;
        std::string foundText, wantedText;
        for (const QString& path : written) {
            found << playlistOnCard(path);
            foundText += "  " + path.mid(h->home().path().size() + 1).toStdString() + ":\n    " +
                         QString(found.last()).replace(S("\n"), S("\n    ")).toStdString() + "\n";
        }
        // Split playlists: a file per card and playlist, when the tracks are split at all.
        const bool split = eachCardItsPlaylists();
        for (const ModelPlaylist& p : person->playlists)
            if (Person::synced(p))
                for (int side : split ? QList<int>{1, 2} : QList<int>{0}) {
                    wanted << playlistWanted(p, side);
                    wantedText += "  " + p.name.toStdString() + (side ? " card " + std::to_string(side) : "") +
                                  ":\n    " + QString(wanted.last()).replace(S("\n"), S("\n    ")).toStdString() +
                                  "\n";
                }
        found.sort();
        wanted.sort();
        EXPECT_TRUE(found == wanted) << "the playlist files the sync wrote are not the synced playlists:\nwritten:\n"
                                 << foundText << "synced:\n"
                                 << wantedText;
    }

    qint64 successfulSyncs() { return h->settings().get(core::keys::TotalSyncs); }

    // A whole sync that must end with so many errors (none by default), and count as successful
    // only without one.
    void sync(const char* what, int errors = 0) {
        h->ctx().syncState().syncErrorCount().store(0);
        const qint64 before = successfulSyncs();
        ASSERT_TRUE(h->runSync()) << what << ": the sync did not end";
        EXPECT_EQ(h->ctx().syncState().syncErrorCount().load(), errors) << what << "\n" << h->logLines();
        EXPECT_EQ(successfulSyncs(), before + (errors == 0 ? 1 : 0))
            << what << (errors == 0 ? " was not counted successful\n" : " was counted successful\n")
            << h->logLines();
        for (int side = 1; side <= config.cards; ++side)
            ASSERT_TRUE(h->ensureMounted(side));
    }

    // A track whose source changes after the scan, as its card's copies begin.
    struct AtTheCopy {
        int id = 0;
        QByteArray earlier; // the version on the card before this round
        int kind = 0;       // an index of kChangesAtTheCopy
    };
    static constexpr const char* kChangesAtTheCopy[] = {"emptied", "cut to half", "grown", "touched",
                                                        "written anew"};

    // Picks a synced track this round left alone, so that its earlier version lies on its card
    // where the new one goes, and gives it a new version for the sync to copy (the library file is
    // written after).
    std::optional<AtTheCopy> planAtTheCopy(const QMap<int, ModelTrack>& before,
                                           const QList<int>& syncedBefore) {
        const QList<int> synced = person->syncedTracks();
        // The files on the cards that share a place: a name and its numbered names (" 2", " (2)"),
        // told apart by case only or not at all. The number may pass to another track this round.
        QSet<QByteArray> sharing;
        for (int side = 1; side <= config.cards; ++side) {
            const QMap<QString, QByteArray> files = contentsOf(h->root(side));
            static const QRegularExpression numbered(S("( \\(?[0-9]+\\)?)?\\.[^./]*$"));
            QHash<QString, QList<QByteArray>> byPlace;
            for (auto it = files.begin(); it != files.end(); ++it)
                byPlace[it.key().toLower().remove(numbered)] << it.value();
            for (const QList<QByteArray>& hashes : std::as_const(byPlace))
                if (hashes.size() > 1)
                    for (const QByteArray& hash : hashes)
                        sharing.insert(hash);
        }
        QList<int> candidates;
        for (int id : syncedBefore) {
            if (!synced.contains(id) || !before.contains(id) || !person->tracks.contains(id))
                continue;
            // A track of a pair of one name and size may take another place this round, whose file
            // is the other track's until the copy lands: its earlier version is then on no card.
            // So may one whose place on the card it shares, whose partner may leave this round.
            if (person->paired(id) || sharing.contains(before[id].hash))
                continue;
            const ModelTrack &a = before[id], &b = person->tracks[id];
            if (a.title == b.title && a.artist == b.artist && a.album == b.album && a.path == b.path &&
                a.hash == b.hash)
                candidates << id;
        }
        if (candidates.isEmpty())
            return std::nullopt;
        AtTheCopy plan;
        plan.id = candidates.at(person->pick(int(candidates.size())));
        plan.earlier = person->tracks[plan.id].hash;
        plan.kind = person->pick(int(std::size(kChangesAtTheCopy)));
        if (!person->reencode(plan.id))
            return std::nullopt;
        person->did << QString::asprintf("re-encoded track %d, then %s as its card's copies began", plan.id,
                                         kChangesAtTheCopy[plan.kind]);
        return plan;
    }

    // The source changes after the scan, as its card's copies begin: the sync counts that track's
    // one error and is not successful, and the card keeps the track's earlier version whole. The
    // track then gets a version of its own again, for the round's usual checks.
    void changeAtTheCopy(const AtTheCopy& plan) {
        const ModelTrack t = person->tracks[plan.id];
        const QByteArray other = person->otherBytes(t);
        std::atomic<bool> changed{false};
        h->engine().setObserver([&](int side, syncengine::SyncPhase phase) {
            if (side != cardOf(t) || phase != syncengine::SyncPhase::Copies || changed.exchange(true))
                return;
            QFile f(t.path);
            switch (plan.kind) {
            case 0:
                EXPECT_TRUE(f.resize(0));
                break;
            case 1:
                EXPECT_TRUE(f.resize(f.size() / 2));
                break;
            case 2:
                EXPECT_TRUE(f.open(QIODevice::Append) && f.write("more") == 4);
                break;
            case 3:
                EXPECT_TRUE(setMtime(t.path, mtimeOf(t.path) + 60));
                break;
            default:
                EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                            f.write(other) == other.size());
            }
        });
        sync("the sync with a source changed after its scan", 1);
        h->engine().setObserver({});
        EXPECT_TRUE(changed.load()) << "the copies of card " << cardOf(t) << " never began";
        person->tracks[plan.id].hash = plan.earlier;
        expectMusic();
        persons.expectUntouched();
        ASSERT_TRUE(person->reencode(plan.id));
        ASSERT_TRUE(person->writeLibrary());
    }

    // A sync cut short between a card's changes and its playlists: at the phase of the side, the
    // stop, or the side's card pulled out.
    struct Interruption {
        bool pull = false;
        int side = 1;
        syncengine::SyncPhase phase = syncengine::SyncPhase::Playlists;
    };

    Interruption planInterruption() {
        Interruption i;
        i.pull = person->chance(50);
        const bool split = eachCardItsPlaylists();
        // Card 2 writes playlists of its own only when they are split; its copies come between
        // card 1's changes and card 1's playlists.
        if (config.cards == 2 && person->chance(50)) {
            i.side = 2;
            i.phase = syncengine::SyncPhase::Copies;
        } else {
            i.side = 1 + person->pick(split ? 2 : 1);
        }
        person->did << QString::asprintf("a sync %s as card %d's %s began", i.pull ? "pulled the card" : "stopped",
                                         i.side, qPrintable(syncengine::phaseName(i.phase)));
        return i;
    }

    void interruptedSync(const Interruption& i) {
        // Each playlist file gets the line by hand and the old time, so that afterwards the files
        // this sync wrote are told from those it left: a playlist that left the synced folder this
        // round keeps naming the files of an earlier sync, as it would after a whole sync.
        changePlaylistsByHand();
        std::atomic<bool> hit{false};
        h->engine().setObserver([&](int side, syncengine::SyncPhase phase) {
            if (side != i.side || phase != i.phase || hit.exchange(true))
                return;
            if (i.pull)
                platform::mainSync([&] { h->card(i.side)->unmount(); });
            else
                h->engine().stopSync();
        });
        h->ctx().syncState().syncErrorCount().store(0);
        const qint64 before = successfulSyncs();
        ASSERT_TRUE(h->runSync()) << "the interrupted sync did not end";
        h->engine().setObserver({});
        EXPECT_TRUE(hit.load()) << "the interruption's phase never began";
        EXPECT_EQ(successfulSyncs(), before) << "a sync cut short counted as a success\n" << h->logLines();
        if (i.pull) {
            EXPECT_GT(h->ctx().syncState().syncErrorCount().load(), 0) << "a card pulled is no error\n"
                                                                      << h->logLines();
        }
        for (int side = 1; side <= config.cards; ++side)
            ASSERT_TRUE(h->ensureMounted(side));
        // The pulled card may keep the playlists it had: they could not be placed, which is the
        // error above. Every other card's changes had begun, so each of its playlists is written,
        // naming only what is on the cards now.
        const bool split = eachCardItsPlaylists();
        const auto onPulledCard = [&](const QString& path) {
            return i.pull && path.startsWith(h->root(i.side) + QLatin1Char('/'));
        };
        QStringList written;
        for (const QString& path : writtenPlaylists())
            if (!onPulledCard(path))
                written << path;
        qsizetype wanted = 0;
        for (const ModelPlaylist& p : person->playlists)
            if (Person::synced(p))
                for (int side : split ? QList<int>{1, 2} : QList<int>{1})
                    if (!(i.pull && side == i.side))
                        ++wanted;
        EXPECT_EQ(written.size(), wanted) << "the playlists written after the interruption:\n"
                                          << written.join(S("\n")).toStdString() << "\n"
                                          << h->logLines();
        for (const QString& path : written) {
            const QString lines = playlistOnCard(path);
            EXPECT_FALSE(lines.contains(S("no file on a card for")))
                << path.toStdString() << " names files that are not on the cards:\n"
                << lines.toStdString() << "\n"
                << h->logLines();
        }
    }

    void checkedRound() {
        const QMap<QString, QByteArray> before = sources();
        changePlaylistsByHand();
        ASSERT_NO_FATAL_FAILURE(sync("the sync"));
        expectMusic();
        persons.expectUntouched();
        EXPECT_TRUE(sources() == before) << "the library's files changed:\n" << differences(before, sources());
        const QStringList written = writtenPlaylists();
        expectPlaylists(written);

        // A second sync right away changes nothing: the same tree, the same bytes in every file, and
        // every file the same file with the time it had, its playlists too. Only a sync that empties
        // the playlist folder first writes each of its playlists again, with the same bytes.
        const bool wiped = config.playlistFolderAction == 2;
        QMap<QString, QString> trees[3];
        QMap<QString, QString> stamps, rewrittenBefore;
        qint64 second = kPlanted + 1000;
        for (int side = 1; side <= config.cards; ++side) {
            trees[side] = treeOf(h->root(side));
            QDirIterator it(h->root(side), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                EXPECT_TRUE(setMtime(it.filePath(), ++second)) << it.filePath().toStdString();
                (wiped && written.contains(it.filePath()) ? rewrittenBefore : stamps)
                    .insert(it.filePath(), stampOf(it.filePath()));
            }
        }
        ASSERT_NO_FATAL_FAILURE(sync("the second sync"));
        for (int side = 1; side <= config.cards; ++side)
            EXPECT_TRUE(treeOf(h->root(side)) == trees[side])
                << "the second sync changed card " << side << ":\n"
                << differences(trees[side], treeOf(h->root(side)));
        QMap<QString, QString> after;
        for (auto it = stamps.begin(); it != stamps.end(); ++it)
            after.insert(it.key(), stampOf(it.key()));
        EXPECT_TRUE(after == stamps) << "the second sync wrote files again:\n" << differences(stamps, after);
        for (auto it = rewrittenBefore.begin(); it != rewrittenBefore.end(); ++it)
            EXPECT_NE(stampOf(it.key()), it.value())
                << it.key().toStdString() << ": a playlist in the emptied playlist folder was not written";
    }

    Config config{};
    std::mt19937 rng;
    Sounds sounds;
    std::unique_ptr<E2eHarness> h;
    std::unique_ptr<Person> person;
    PersonsFiles persons;
};

} // namespace

TEST_P(Soak, RandomRoundsOfLibraryChangesKeepTheCardsInStep) {
    QUIVEN_REQUIRE_CARDS();
    config = GetParam();
    config.seed = unsigned(envInt("QUIVEN_SOAK_SEED", int(config.seed)));
    config.rounds = envInt("QUIVEN_SOAK_ROUNDS", config.rounds);
    const std::string replay = std::string("replay: QUIVEN_SOAK_SEED=") + std::to_string(config.seed) +
                               " QUIVEN_SOAK_ROUNDS=" + std::to_string(config.rounds) +
                               " build/bin/test_soak --gtest_filter='*" + config.name + "'";
    rng.seed(config.seed);

    h = std::make_unique<E2eHarness>();
    ASSERT_TRUE(h->unavailable().isEmpty()) << h->unavailable().toStdString();
    ASSERT_TRUE(h->udisks->ok()) << h->udisks->error().toStdString();
    ASSERT_TRUE(h->logind && h->logind->ok());
    h->settings().set(core::keys::Cutoff, config.cutoff);
    h->settings().set(core::keys::SingleThreaded, config.singleThreaded);
    // The cards stay mounted between syncs, as in the safety tests: the checks read them at once.
    h->settings().set(core::keys::Autodisconnect, false);
    h->settings().set(core::keys::DAPDirectory, S(config.musicFolder));
    h->settings().set(core::keys::SplitPlaylists, config.splitPlaylists);
    h->settings().set(core::keys::PlaylistFolder, S(config.playlistFolder));
    h->settings().set(core::keys::PlaylistFolderAction, config.playlistFolderAction);
    for (int side = 1; side <= config.cards; ++side)
        ASSERT_TRUE(h->insertCard(side));
    ASSERT_TRUE(persons.plant(*h, config.cards));
    if (config.libraryOnCard)
        h->setMusicFolder(h->root(1) + S("/Music/Library"));

    QTemporaryDir models;
    ASSERT_TRUE(models.isValid() && sounds.load(models.path()));
    person = std::make_unique<Person>(*h, rng, sounds, config.sameSizeNames);
    ASSERT_TRUE(person->begin());
    // A file the person left inside the music folder by hand: the music folder is the sync's, and
    // the first sync removes it.
    {
        const QString stray = h->root(config.cards) + S("/Music/Old Stuff/stray.mp3");
        QDir().mkpath(QFileInfo(stray).path());
        QFile f(stray);
        const QByteArray junk = sounds.junk(S("in the music folder"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(junk) == junk.size());
    }

    for (int round = 0; round <= config.rounds; ++round) {
        std::optional<AtTheCopy> atTheCopy;
        std::optional<Interruption> interruption;
        if (round > 0) {
            const QMap<int, ModelTrack> before = person->tracks;
            const QList<int> syncedBefore = person->syncedTracks();
            ASSERT_TRUE(person->round()) << "the model could not change the library in round " << round << "\n" << replay;
            // The library's own files on the card are the person's only copies: not changed under it.
            if (!config.libraryOnCard && person->chance(35))
                atTheCopy = planAtTheCopy(before, syncedBefore);
            else if (person->chance(40))
                interruption = planInterruption();
        }
        ASSERT_TRUE(person->writeLibrary());
        const std::string header = std::string(config.name) + " seed " + std::to_string(config.seed) + " round " +
                                   std::to_string(round) + (round == 0 ? " (the first sync)" : "") + "; changes: " +
                                   (person->did.isEmpty() ? std::string("none")
                                                          : person->did.join(S("; ")).toStdString());
        SCOPED_TRACE(header);
        std::printf("[soak] %s: %d tracks in %d synced playlists\n", header.c_str(),
                    int(person->syncedTracks().size()),
                    int(std::count_if(person->playlists.begin(), person->playlists.end(), Person::synced)));
        std::fflush(stdout);
        if (atTheCopy) {
            changeAtTheCopy(*atTheCopy);
            if (HasFailure()) {
                ADD_FAILURE() << "soak failed at " << header << "\n" << replay;
                return;
            }
        }
        if (interruption) {
            interruptedSync(*interruption);
            if (HasFailure()) {
                ADD_FAILURE() << "soak failed at " << header << "\n" << replay;
                return;
            }
        }
        checkedRound();
        if (HasFailure()) {
            ADD_FAILURE() << "soak failed at " << header << "\n" << replay;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, Soak, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return info.param.name; });
