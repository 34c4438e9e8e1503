/*
 * Runs a real size calculation and card split over a temporary home and a library loaded from
 * generated XML, and records what they do in order. The fixture hands itself to the calculation as
 * the object it calls back, so each hook leaves a note on the same board that receives the status
 * writes. A test prepares files and a library, calls calculate(), which returns once the Go button
 * hook has fired, and then reads the board through sequence() or the letter totals.
 */
#include "sizesfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

SizesFixture::SizesFixture(core::LaunchValues launch) : tc(launch) {
    music = tc.home.path() + QStringLiteral("/Music/Media");
    QDir().mkpath(music);
    settings().getDef();
    settings().set(core::keys::PathPartOfDriveName, QStringLiteral("/media/u/"));
    settings().set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
    settings().set(core::keys::Card2DriveName, QStringLiteral("CARD2"));
    settings().clear(core::keys::SortDescriptor);

    // The factory reports an error and returns null, so no native music library can be used and
    // the tracks come only from what a test loads.
    lib = std::make_unique<library::Library>(
        ctx(), libraryDoubles.collaborators(), [](QString* error) -> library::NativeLibraryPtr {
            if (error)
                *error = QStringLiteral("no native library in these tests");
            return nullptr;
        });
    libraryDoubles.attachTo(*lib);
    names = std::make_unique<player::DriveNames>(settings(), tc.home.path() + QStringLiteral("/media/"));

    // The settings window's calls in order among the board's writes.
    tc.ui.setCallTap([this](const QString& call) { tc.board.note(call); });

    // Short delays keep the tests quick while the delayed steps still pass through their timers.
    syncengine::SizeDelays delays;
    delays.debounceMs = 50;
    delays.titleRefreshMs = 0;
    delays.errorAlertMs = 10;
    sizes = std::make_unique<syncengine::SizeCalculation>(ctx(), *lib, *names, *this, *this, delays);
    syncengine::SplitDelays splitDelays;
    splitDelays.suggestionRetryMs = 50;
    split = std::make_unique<syncengine::CardSplit>(ctx(), *sizes, *names, splitDelays);
    // The split needs the calculation in its constructor, so the calculation learns of it only
    // now. The fixture is attached in its place, so that a cutoff is noted on the board before it
    // is passed on to the real split.
    sizes->attachSplit(*this);
    sizes->attachGoButton(*this);
}

// Answers true for side 100 alone, so sides 1 and 2 are refused. onUnlock lets a test act in the
// middle of the calculation, at the moment the unlock is asked for.
bool SizesFixture::unlockSandboxDrive(int side) {
    ++unlockCalls;
    if (onUnlock)
        onUnlock();
    return side == 100;
}

// A visible, enabled button with title X and no reason is noted as "hook updateGoButtonWith
// X|shown|enabled|". The counter goes up after the note, so when calculate() sees it change, the
// note is already on the board.
void SizesFixture::updateGoButtonWith(const QString& title, bool hidden, bool enabled,
                                      const QString& reason) {
    tc.board.note(
        QStringLiteral("hook updateGoButtonWith ") +
        QStringList{title, hidden ? "hidden" : "shown", enabled ? "enabled" : "disabled", reason}.join(
            QLatin1Char('|')));
    ++goCalls;
}

void SizesFixture::bindTableView() {
    tc.board.note(QStringLiteral("hook bindTableView"));
}

void SizesFixture::updateDistributionWithValue(int cutoff) {
    tc.board.note(QStringLiteral("hook updateDistributionWithValue %1").arg(cutoff));
    split->updateDistributionWithValue(cutoff);
}

void SizesFixture::popOver(core::HintAnchor anchor, const QString& text, const QString& button,
                           std::function<void()>) {
    tc.board.note(
        QStringLiteral("hook popOver ") +
        QStringList{QString::fromLatin1(core::hintAnchorName(anchor)), text, button}.join(QLatin1Char('|')));
}

// The calculation lets go of the split before the split is destroyed, and the library goes last
// because the calculation was built on it. Events still queued are then run while tc exists.
SizesFixture::~SizesFixture() {
    if (sizes) // a test may have ended it already
        sizes->detachSplit();
    split.reset();
    sizes.reset();
    lib.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// An absolute path is used as it is; "A/x.mp3" lands under the music folder. Resizing the emptied
// file gives it the wanted length without writing any content. The function returns a value, so it
// reports failure with ADD_FAILURE, as gtest's ASSERT macros need a void function.
QString SizesFixture::musicFile(const QString& relative, qint64 size) {
    const QString path = QDir::isAbsolutePath(relative) ? relative : music + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString SizesFixture::fileUrl(const QString& path) {
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

fixture::Track SizesFixture::track(int id, const QString& artist, const QString& location) {
    fixture::Track t;
    t.id = id;
    t.name = QStringLiteral("T%1").arg(id);
    t.artist = t.albumArtist = artist;
    t.album = QStringLiteral("Album");
    t.location = location;
    return t;
}

void SizesFixture::loadLibrary(const QList<fixture::Track>& tracks,
                               const QList<QPair<QString, QList<int>>>& playlists,
                               const QList<QPair<QString, QList<int>>>& topLevel) {
    const QString path = tc.home.path() + QStringLiteral("/Music/Library.xml");
    ASSERT_TRUE(fixture::writeFile(
        path, fixture::libraryXml(tracks, fixture::syncFolderPlaylists(playlists, topLevel))));
    ASSERT_TRUE(fixture::loadLibraryFile(*lib, path));
}

void SizesFixture::setAdditionalFolder(const QString& path) {
    lib->access.setAdditionalFolderURL(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

// Compares with the count from before the start, so it can be called repeatedly in one test; the
// first Go button update after the start ends the wait.
void SizesFixture::calculate() {
    const int before = goCalls.load();
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return goCalls.load() > before; }, 120000));
}

// Turns the writes from index from onward into lines, taking each value from the snapshot made
// just after that write. A batch bar at 3 of 10 gives "batchBar 3 10". A value left null, as for
// notes and setters not listed here, gives the setter alone.
QStringList SizesFixture::sequence(qsizetype from) const {
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList out;
    for (const testsupport::BoardRecord::Write& w : tc.board.writes().mid(from)) {
        const core::StatusSnapshot& s = w.after;
        // Anything but Card2 counts as side 1, which matters only to the card setters below, as
        // the others ignore it.
        const int side = w.field == core::StatusField::Card2 ? 2 : 1;
        QString value;
        if (w.field == core::StatusField::Count)
            value = QString(); // a note: the setter is the whole line
        else if (w.setter == QLatin1String("playlistCounts"))
            value = s.counts.playlists + QLatin1Char(' ') + s.counts.playlistsToSync;
        else if (w.setter == QLatin1String("progressText"))
            value = s.progressText;
        else if (w.setter == QLatin1String("goEnabled"))
            value = flag(s.go.enabled);
        else if (w.setter == QLatin1String("batchBarShown"))
            value = flag(s.batchBar.shown);
        else if (w.setter == QLatin1String("batchBar"))
            value = QStringLiteral("%1 %2").arg(s.batchBar.value).arg(s.batchBar.maximum);
        else if (w.setter == QLatin1String("cardTitle"))
            value = QStringLiteral("%1 %2").arg(side).arg(s.card(side).title);
        else if (w.setter == QLatin1String("cardTitleColour"))
            value = QStringLiteral("%1 %2").arg(side).arg(s.card(side).titleColour);
        else if (w.setter == QLatin1String("cardBoxTitle"))
            value = QStringLiteral("%1 %2").arg(side).arg(s.card(side).boxTitle);
        else if (w.setter == QLatin1String("cardLabel"))
            value = QStringLiteral("%1 %2").arg(side).arg(s.card(side).label);
        out << (value.isNull() ? w.setter : w.setter + QLatin1Char(' ') + value);
    }
    return out;
}

QStringList SizesFixture::errorLines() const {
    QStringList out;
    for (const QString& line : tc.ui.logLines())
        if (line.startsWith(QLatin1String("#ERROR:")))
            out << line;
    return out;
}

// Without a snapshot this gives default totals, so a test can compare values without checking for
// null first.
syncengine::LetterTotals SizesFixture::totals() const {
    const syncengine::LettersSnapshot s = sizes->c_letters();
    return s ? *s : syncengine::LetterTotals{};
}
