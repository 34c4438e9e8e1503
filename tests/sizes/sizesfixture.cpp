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
    settings().setValue(QStringLiteral("pathPartOfDriveName"), QStringLiteral("/media/u/"));
    settings().setValue(QStringLiteral("card1DriveName"), QStringLiteral("CARD1"));
    settings().setValue(QStringLiteral("card2DriveName"), QStringLiteral("CARD2"));
    settings().setValue(QStringLiteral("sortDescriptor"), QVariant());

    library::LibraryHooks hooks;
    hooks.chooseFolder = [](const library::FolderPanel&) { return QString(); };
    lib = std::make_unique<library::Library>(ctx(), hooks, [](QString* error) -> library::NativeLibraryPtr {
        if (error)
            *error = QStringLiteral("no native library in these tests");
        return nullptr;
    });
    names = std::make_unique<player::DriveNames>(settings(), tc.home.path() + QStringLiteral("/media/"));

    syncengine::SizeHooks sizeHooks;
    sizeHooks.unlockSandboxDrive = [this](int side) {
        ++unlockCalls;
        if (onUnlock)
            onUnlock();
        return side == 100;
    };
    sizeHooks.updateGoButtonWith = [this](const QString& title, bool hidden, bool enabled,
                                          const QString& reason) {
        tc.ui.setControl(
            QStringLiteral("hook"), QStringLiteral("updateGoButtonWith"),
            QStringList{title, hidden ? "hidden" : "shown", enabled ? "enabled" : "disabled", reason});
        ++goCalls;
    };
    sizeHooks.bindTableView = [this] {
        tc.ui.setControl(QStringLiteral("hook"), QStringLiteral("bindTableView"), 1);
    };
    sizeHooks.updateDistributionWithValue = [this](int cutoff) {
        tc.ui.setControl(QStringLiteral("hook"), QStringLiteral("updateDistributionWithValue"), cutoff);
        split->updateDistributionWithValue(cutoff);
    };
    sizeHooks.tutorialShowing = [this] { return tutorial.load(); };
    sizeHooks.popOver = [this](const QString& anchor, const QString& text, const QString& button,
                               std::function<void()>) {
        tc.ui.setControl(QStringLiteral("hook"), QStringLiteral("popOver"),
                         QStringList{anchor, text, button});
    };
    syncengine::SizeDelays delays;
    delays.debounceMs = 50;
    delays.titleRefreshMs = 0;
    delays.errorAlertMs = 10;
    sizes = std::make_unique<syncengine::SizeCalculation>(ctx(), *lib, *names, std::move(sizeHooks), delays);
    syncengine::SplitDelays splitDelays;
    splitDelays.suggestionRetryMs = 50;
    split = std::make_unique<syncengine::CardSplit>(ctx(), *sizes, *names, splitDelays);
}

SizesFixture::~SizesFixture() {
    split.reset();
    sizes.reset();
    lib.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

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

void SizesFixture::calculate() {
    const int before = goCalls.load();
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return goCalls.load() > before; }, 120000));
}

QStringList SizesFixture::controlsOn(const QStringList& outlets, qsizetype from) const {
    QStringList out;
    for (const auto& c : tc.ui.controls().mid(from))
        if (outlets.contains(c.outlet))
            out << c.outlet + QLatin1Char(' ') + c.property + QLatin1Char(' ') +
                       (c.value.typeId() == QMetaType::QStringList
                            ? c.value.toStringList().join(QLatin1Char('|'))
                            : c.value.toString());
    return out;
}

QStringList SizesFixture::errorLines() const {
    QStringList out;
    for (const QString& line : tc.ui.logLines())
        if (line.startsWith(QLatin1String("#ERROR:")))
            out << line;
    return out;
}

syncengine::LetterTotals SizesFixture::totals() const {
    const syncengine::LettersSnapshot s = sizes->c_letters();
    return s ? *s : syncengine::LetterTotals{};
}
