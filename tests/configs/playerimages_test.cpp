// The player and card pictures, the dimmed drive buttons, the label and the window title.
#include "core/webservice.h"
#include "platform/mainthread.h"
#include "platform/webclient.h"
#include "player/knownplayers.h"
#include "player/playerimages.h"
#include "support/settingnames.h"
#include "support/testhome.h"
#include "support/webserver.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace playerimagestest {

using player::ConnectedDevice;
using player::PlayerImages;
using testsupport::TestContext;

namespace {

// PNG loses nothing, so the colour read back after a trip through the cache or the server is
// exactly the one filled in here.
QByteArray solidPng(const QColor& colour) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Missing folders are created on the way, so a case can name any path. A failed ASSERT leaves only
// this helper, and the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// What a picture on the board is: an asset by its name, a picture by the colour name of its first
// pixel.
QString shown(const QVariant& v) {
    // The board holds either a decoded picture or the name of an asset. Turning both into text
    // lets one string list describe a mixed result such as "#ff0000", "MicroSD", "MicroSD".
    if (v.typeId() == QMetaType::QImage)
        return v.value<QImage>().pixelColor(0, 0).name();
    return v.toString();
}

const QString kRed = QStringLiteral("#ff0000");
const QString kGreen = QStringLiteral("#00ff00");
const QString kBlue = QStringLiteral("#0000ff");

// The USB hand-over and the downloads as the test sets them; the downloads asked for are kept.
struct Rig : player::ImageUsb, player::ImageDownloads {
    // The rig plays both the USB side and the downloader, so it hands itself over twice. The
    // images keep using it, and as the last member they are destroyed before the fields its
    // answers come from.
    Rig() {
        images = std::make_unique<PlayerImages>(*tc.ctx, *this, *this);
        QDir().mkpath(support());
    }
    std::optional<ConnectedDevice> connectedDevice() override { return device; }
    int usbCountdownTicks() override { return ticks; }
    // The request is only noted and no file ever arrives. A test that wants a picture to turn up
    // must write it with cache().
    void downloadImageForDAP(const QString& name) override { asked << name; }
    QString support() const { return tc.ctx->locations().applicationSupport(); }
    core::Settings& settings() { return tc.ctx->settings(); }
    // These three settings make up the file names: "X", 1 and 2 lead to "X.1.2.png".
    void profile(const QString& type, qint64 vendor, qint64 product) {
        settings().set(core::keys::DapType, type);
        settings().set(core::keys::VendorID, vendor);
        settings().set(core::keys::ProductID, product);
    }
    void cache(const QString& name, const QColor& colour) { writeFile(support() + "/" + name, solidPng(colour)); }
    core::StatusSnapshot board() const { return tc.ctx->board().snapshot(); }
    // The player's button, card 1, card 2 as shown.
    QStringList pictures() const {
        // One snapshot serves all three values, so they belong to the same moment.
        const core::StatusSnapshot s = board();
        return {shown(s.player.buttonImage), shown(s.card(1).image), shown(s.card(2).image)};
    }
    // How many times the player's pictures or label were written.
    qsizetype playerWrites() const {
        // One value is collected for each write of the field. The value itself is of no interest,
        // so the lambda returns 0 and the size of the list is the count.
        return tc.board.values(core::StatusField::Player, [](const core::StatusSnapshot&) { return 0; })
            .size();
    }

    TestContext tc;
    QStringList asked;
    std::optional<ConnectedDevice> device;
    int ticks = 0;
    std::unique_ptr<PlayerImages> images;
};

// The order is that of pictures(): the player's button, card 1, card 2.
const QStringList kAssets{QStringLiteral("LogoInApp"), QStringLiteral("MicroSD"), QStringLiteral("MicroSD")};
// The order is part of what is checked: the player's picture is asked for first, then card 1's,
// then card 2's.
const QStringList kXNames{QStringLiteral("X.1.2.png"), QStringLiteral("X.1.2.l.png"), QStringLiteral("X.1.2.r.png")};

// Each case plants files, runs one rebuild and compares what is shown with what was asked for. As
// the fake downloader delivers nothing, the pictures can come only from the cache or the assets.
TEST(PlayerImages, PicturesFromTheCacheTheAssetsAndWhatIsAskedFor) {
    struct Case {
        const char* name;
        QString type;
        qint64 vendor, product;
        // File name -> content: a colour for a picture, or raw bytes.
        std::function<void(Rig&)> files;
        QStringList pictures;
        QStringList asked;
    };
    const QList<Case> cases = {
        {"no profile: the assets whatever is cached, nothing asked", "Unknown", 0, 0,
         [](Rig& r) {
             // The planted files carry the very names that this type and these ids would give. If
             // they were looked up without a profile, the colours would show instead of the
             // assets.
             r.cache("Unknown.0.0.png", Qt::red);
             r.cache("Unknown.0.0.l.png", Qt::green);
             r.cache("Unknown.0.0.r.png", Qt::blue);
         },
         kAssets, {}},
        {"all three cached: shown, nothing asked", "X", 1, 2,
         [](Rig& r) {
             r.cache("X.1.2.png", Qt::red);
             r.cache("X.1.2.l.png", Qt::green);
             r.cache("X.1.2.r.png", Qt::blue);
         },
         {kRed, kGreen, kBlue}, {}},
        {"only the player's: cards are assets, all three asked in order", "X", 1, 2,
         [](Rig& r) { r.cache("X.1.2.png", Qt::red); }, {kRed, "MicroSD", "MicroSD"}, kXNames},
        {"an HTML page, an empty file and a folder are no pictures", "X", 1, 2,
         [](Rig& r) {
             // A file that merely exists is not enough; it must decode as a picture. Any of these
             // three entries counts as missing, so its asset is shown and all three names are
             // asked for again.
             QDir().mkpath(r.support() + "/X.1.2.png");
             writeFile(r.support() + "/X.1.2.l.png", "<html><body>Not Found</body></html>");
             writeFile(r.support() + "/X.1.2.r.png", "");
         },
         kAssets, kXNames},
        {"a type that climbs out of the folder: nothing read, nothing asked", "../x", 1, 2,
         [](Rig& r) {
             // These are real pictures at the exact places that "../x" leads to from the support
             // folder. A read outside the folder would therefore show up as colours.
             writeFile(r.support() + "/../x.1.2.png", solidPng(Qt::red));
             writeFile(r.support() + "/../x.1.2.l.png", solidPng(Qt::green));
             writeFile(r.support() + "/../x.1.2.r.png", solidPng(Qt::blue));
         },
         kAssets, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.profile(c.type, c.vendor, c.product);
        c.files(r);
        r.images->updateDapIcon();
        EXPECT_EQ(r.pictures(), c.pictures);
        // The player's picture is on the board twice, as the button and as an image of its own,
        // and both must agree.
        EXPECT_EQ(shown(r.board().player.image), c.pictures.at(0));
        EXPECT_EQ(r.asked, c.asked);
    }
}

// Files that arrive later do not change the board by themselves; the next rebuild picks them up.
// The first rebuild shows red and two assets, the second all three colours.
TEST(PlayerImages, PicturesWrittenAfterTheRequestShowAtTheNextRebuild) {
    Rig r;
    r.profile("X", 1, 2);
    r.cache("X.1.2.png", Qt::red);
    r.images->updateDapIcon();
    ASSERT_EQ(r.pictures(), (QStringList{kRed, "MicroSD", "MicroSD"}));
    r.cache("X.1.2.l.png", Qt::green);
    r.cache("X.1.2.r.png", Qt::blue);
    // The first rebuild has already asked for all three names. Clearing the list makes the last
    // check speak of the second rebuild alone.
    r.asked.clear();
    r.images->updateDapIcon();
    EXPECT_EQ(r.pictures(), (QStringList{kRed, kGreen, kBlue}));
    EXPECT_TRUE(r.asked.isEmpty());
}

// A card's button is at 1.0 when its storage is chosen and at 0.2 when it is not. Access data
// decides this in volume mode, the storage name in MTP mode.
TEST(PlayerImages, DriveButtonsDimWhereNoStorageIsChosen) {
    struct Case {
        const char* name;
        bool multi, mtp;
        QVariantMap values;
        std::optional<ConnectedDevice> device;
        double alpha1, alpha2;
        bool bordered;
        bool assets; // the cached pictures give way to the assets
    };
    const QByteArray access("bookmark");
    // An empty MTP name counts as no storage. In multi-player mode chosen storage is not enough:
    // without a connected player both cards are dimmed, lose their border and show assets,
    // although all three pictures are cached.
    const QList<Case> cases = {
        {"volume mode, card 1 chosen", false, false, {{"card1DriveNameAccessData", access}}, {}, 1.0, 0.2, true,
         false},
        {"MTP mode, card 2 has no storage name", false, true,
         {{"card1MTPName", "Internal"}, {"card2MTPName", ""}}, {}, 1.0, 0.2, true, false},
        {"multi-player mode, no player connected", true, false,
         {{"card1DriveNameAccessData", access}, {"card2DriveNameAccessData", access}}, {}, 0.2, 0.2, false, true},
        {"multi-player mode, a player connected", true, false,
         {{"card1DriveNameAccessData", access}, {"card2DriveNameAccessData", access}},
         ConnectedDevice{"X", 1, 2}, 1.0, 1.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.profile("X", 1, 2);
        r.cache("X.1.2.png", Qt::red);
        r.cache("X.1.2.l.png", Qt::green);
        r.cache("X.1.2.r.png", Qt::blue);
        r.settings().set(core::keys::MultiDAP, c.multi);
        r.settings().set(core::keys::Mtpdevice, c.mtp);
        for (auto it = c.values.cbegin(); it != c.values.cend(); ++it)
            r.settings().setAnyValue(testsupport::settingNamed(it.key()), it.value());
        // The rebuild asks for the connected player while it runs, so the device must be set
        // before the call.
        r.device = c.device;
        r.images->updateDapIcon();
        const core::StatusSnapshot s = r.board();
        EXPECT_DOUBLE_EQ(s.card(1).alpha, c.alpha1);
        EXPECT_DOUBLE_EQ(s.card(2).alpha, c.alpha2);
        EXPECT_EQ(s.card(1).bordered, c.bordered);
        EXPECT_EQ(s.card(2).bordered, c.bordered);
        EXPECT_EQ(r.pictures(), c.assets ? kAssets : (QStringList{kRed, kGreen, kBlue}));
    }
}

// The label and the title are chosen together. A stored configuration comes first, then the
// player's code in multi-player mode, and last the player's name with the plain title.
TEST(PlayerImages, LabelAndTitleFollowTheModeAndTheConfiguration) {
    struct Case {
        const char* name;
        bool multi;
        QString code;
        QVariant configuration;
        QString label, title;
    };
    // In the last case both "Car" and "CarPlayer" are available and only "CarPlayer" appears in
    // the text. "DefaultDigitalAudioPlayer" gives the same result as no stored value at all.
    const QList<Case> cases = {
        {"plain mode names the player; the title puts back a copy's progress", false, "", {},
         "Current DAP: Sonaro X1", "Quiven"},
        {"the default configuration counts as none", false, "", "DefaultDigitalAudioPlayer",
         "Current DAP: Sonaro X1", "Quiven"},
        {"multi-player mode shows the player's folder", true, "Car", {}, "Playlist Folder: Quiven Car",
         "Playlist Folder: Quiven Car"},
        {"a configuration wins over multi-player mode", true, "Car", "CarPlayer",
         "Playlist Folder: Quiven CarPlayer   All Music: All CarPlayer Music",
         "Playlist Folder: Quiven CarPlayer   All Music: All CarPlayer Music"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.profile("Sonaro", 1, 2);
        r.settings().set(core::keys::DapName, "Sonaro X1");
        r.settings().set(core::keys::MultiDAP, c.multi);
        r.settings().setDapCode(c.code);
        r.settings().setAnyValue(core::keys::MultiDapSelectedDap, c.configuration);
        // A left-over progress title is put up first, so that the check proves the rebuild
        // replaces it.
        r.tc.ctx->board().setWindowTitle("Copied 12 files, 3.1 MB/s");
        r.images->updateDapIcon();
        EXPECT_EQ(r.board().player.label, c.label);
        EXPECT_EQ(r.board().windowTitle, c.title);
    }
}

// Without a player type the label is left alone, though the pictures are still rebuilt.
TEST(PlayerImages, NoPlayerTypeLeavesTheLabelAndAHandOverKeepsItsWaitPicture) {
    Rig r;
    r.settings().clear(core::keys::DapType);
    r.tc.ctx->board().setPlayerLabel("before");
    r.tc.ctx->board().setPlayerButtonImage(QStringLiteral("USBExamine"));
    // At 2 ticks the hand-over still counts as under way: the button keeps its wait picture while
    // the player's other image is already replaced. At 1 tick the button is replaced as well.
    r.ticks = 2;
    r.images->updateDapIcon();
    EXPECT_EQ(r.board().player.label, "before");
    EXPECT_EQ(shown(r.board().player.buttonImage), "USBExamine");
    EXPECT_EQ(shown(r.board().player.image), "LogoInApp");
    r.ticks = 1;
    r.images->updateDapIcon();
    EXPECT_EQ(shown(r.board().player.buttonImage), "LogoInApp");
}

// A sync worker holds a side database while it asks for a rebuild; the main thread may be
// waiting for that worker, so the call must return without the main thread.
TEST(PlayerImages, AWorkersCallPostsTheRebuildAndReturns) {
    Rig r;
    r.profile("X", 1, 2);
    r.cache("X.1.2.png", Qt::red);
    std::thread worker([&] { r.images->updateDapIcon(); });
    worker.join(); // the main thread waits: a call that waited for it would never return
    // The worker has finished, but the main thread has not run its events yet, so the posted
    // rebuild cannot have written anything.
    EXPECT_EQ(r.playerWrites(), 0);
    // Running the events lets the rebuild happen here, on the main thread. The checks after it
    // make sense only once a write has been seen, hence the ASSERT.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return r.playerWrites() > 0; }));
    EXPECT_EQ(shown(r.board().player.buttonImage), kRed);
    EXPECT_EQ(r.asked, kXNames);
}

// A rebuild posted by a worker that arrives after the images have gone does nothing.
TEST(PlayerImages, ARebuildPostedBeforeTheTeardownIsDropped) {
    Rig r;
    std::thread worker([&] { r.images->updateDapIcon(); });
    worker.join();
    // The images go while the rebuild still waits in the main thread's queue. Whatever was posted
    // must notice this before it touches them.
    r.images.reset();
    // A marker posted after the rebuild: once it has run, the rebuild's turn has passed.
    bool passed = false;
    // This relies on posted blocks running in the order they were posted. Without the marker, an
    // empty board could just mean that the rebuild had not had its turn yet.
    platform::mainAsync([&] { passed = true; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return passed; }));
    EXPECT_TRUE(r.tc.board.writes().isEmpty());
}

// The real downloader against a local server.
struct ServedRig {
    // No player plugged in; the pictures are asked of the real known players.
    struct NoUsb : player::ImageUsb {
        std::optional<ConnectedDevice> connectedDevice() override { return std::nullopt; }
        int usbCountdownTicks() override { return 0; }
    };
    // This only passes the name on, joining the interface the images ask to the real downloader.
    struct Downloads : player::ImageDownloads {
        explicit Downloads(player::KnownPlayers& k) : known(k) {}
        void downloadImageForDAP(const QString& name) override { known.downloadImageForDAP(name); }
        player::KnownPlayers& known;
    };
    // The members are built in the order of their declaration, whatever the order written here.
    // The server must come first because its host goes into the launch values, and the service,
    // the known players and the downloader each need the one before.
    ServedRig()
        : tc(launch(server)), service(tc.ctx->launch(), web), known(*tc.ctx, service), downloads(known) {
        images = std::make_unique<PlayerImages>(*tc.ctx, usb, downloads);
        tc.ctx->settings().set(core::keys::DapType, "X");
        tc.ctx->settings().set(core::keys::VendorID, 1);
        tc.ctx->settings().set(core::keys::ProductID, 2);
    }
    // Plain http and the local server's host send every request of the web service to the test's
    // own server.
    static core::LaunchValues launch(const testsupport::LocalWebServer& s) {
        core::LaunchValues v;
        v.urlScheme = QStringLiteral("http://");
        v.webServiceHost = s.host();
        return v;
    }
    QStringList pictures() const {
        const core::StatusSnapshot s = tc.ctx->board().snapshot();
        return {shown(s.player.buttonImage), shown(s.card(1).image), shown(s.card(2).image)};
    }
    testsupport::LocalWebServer server;
    TestContext tc;
    platform::WebClient web;
    core::WebService service;
    player::KnownPlayers known;
    NoUsb usb;
    Downloads downloads;
    std::unique_ptr<PlayerImages> images;
};

// Only two of the three pictures are served. The first rebuild shows assets because the transfers
// it starts have not finished when it returns.
TEST(PlayerImages, ServedPicturesShowAtTheNextRebuildAndAMissingOneStaysAnAsset) {
    ServedRig r;
    r.server.serve("/_db/quiven/daps/X.1.2.png", 200, solidPng(Qt::red));
    r.server.serve("/_db/quiven/daps/X.1.2.l.png", 200, solidPng(Qt::green));
    r.images->updateDapIcon();
    EXPECT_EQ(r.pictures(), kAssets);
    // A download that fails counts as settled too, so the count reaches 3 although one picture is
    // not there.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return r.known.settledImageDownloads() == 3; }));
    r.images->updateDapIcon();
    EXPECT_EQ(r.pictures(), (QStringList{kRed, kGreen, "MicroSD"}));
    // The reply to the missing picture must not be kept as a file in the cache.
    EXPECT_FALSE(QFileInfo::exists(r.tc.ctx->locations().applicationSupport() + "/X.1.2.r.png"));
}

TEST(PlayerImages, ARebuildWhileTheDownloadsAreUnderWayAsksNoSecondTime) {
    ServedRig r;
    for (const QString& name : kXNames)
        r.server.serve("/_db/quiven/daps/" + name, 200, solidPng(Qt::red));
    // Hold the download queue so that the first rebuild's transfers are still pending when the
    // second rebuild runs.
    std::atomic<bool> release{false};
    // The block captures the flag by reference and holds the queue's thread until it is set. The
    // flag is atomic because the main thread sets it while this block reads it.
    r.tc.ctx->queues().dwnld().async([&] {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    r.images->updateDapIcon();
    // The second rebuild finds the same pictures missing, but their names are still pending, so it
    // must not queue them again.
    r.images->updateDapIcon();
    release = true;
    // An empty block run in turn on the queue returns only after the holding block has ended, so
    // nothing reads the flag once the test moves on.
    r.tc.ctx->queues().dwnld().sync([] {});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return r.known.settledImageDownloads() >= 3; }));
    // Any second transfer was queued before the one above ended; give it the time it would take.
    testsupport::processEventsUntil([&] { return r.known.settledImageDownloads() > 3; }, 500);
    // Two rebuilds with three names each would make 6 if the pending names were not remembered.
    // The server's own counts confirm one request for each picture.
    EXPECT_EQ(r.known.settledImageDownloads(), 3);
    for (const QString& name : kXNames)
        EXPECT_EQ(r.server.hits("/_db/quiven/daps/" + name), 1) << name.toStdString();
    // Once settled, a name may be asked for again.
    QFile::remove(r.tc.ctx->locations().applicationSupport() + "/X.1.2.r.png");
    // One missing picture makes the rebuild ask for all three names again, so the count goes from
    // 3 to 6 and the removed picture has been fetched twice.
    r.images->updateDapIcon();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return r.known.settledImageDownloads() == 6; }));
    EXPECT_EQ(r.server.hits("/_db/quiven/daps/X.1.2.r.png"), 2);
}

} // namespace

} // namespace playerimagestest
