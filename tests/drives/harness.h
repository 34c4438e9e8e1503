#pragma once
// A context on a temporary home with the card-drive code built on it: a sandboxed context whose
// access provider counts opens (so the bookmark bookkeeping can be seen), the simulated MTP
// player behind the transport, and hooks that record what the drive code asked of the rest.

#include "player/drives.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "simplayer.h"
#include "support/cards.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>

namespace drivestest {

inline QString S(const char* s) {
    return QString::fromUtf8(s);
}

class CountingAccess : public core::ScopedAccessProvider {
public:
    bool startAccessing(const QUrl&) override {
        ++starts;
        return true;
    }
    void stopAccessing(const QUrl&) override { ++stops; }
    std::atomic<int> starts{0}, stops{0};
};

inline player::mtp::MtpTiming quickTiming() {
    player::mtp::MtpTiming t;
    t.cycle = 0.05;
    t.pauseAfterTimeout = t.pauseAfterGiveUp = t.pauseBeforeRetry = 0.01;
    t.quickLimit = 5.0;
    return t;
}

struct Harness {
    explicit Harness(bool sandboxed = false) : shared(sim.clientFolder(), quickTiming()) {
        sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                       QStringLiteral("Internal shared storage"), 1000000);
        auto counting = std::make_unique<CountingAccess>();
        access = counting.get();
        core::LaunchValues launch;
        launch.isSandboxed = sandboxed;
        ctx = std::make_unique<core::AppContext>(home.locations(), launch, &ui, std::move(counting));
        ctx->setLogWindow(&ui);
        board.attach(ctx->board());
        // The settings the program changed on its own, as the settings window hears of them, with
        // the value it would show.
        ctx->settings().addListener({{}, [this](const core::AnyKey& key) {
                                         shownSettings << key.string() + QLatin1Char('=') +
                                                              ctx->settings().value(key).toString();
                                     }});
        runner = std::make_unique<player::mtp::MtpRunner>(*ctx, shared, nullptr);
        storages = std::make_unique<player::mtp::MtpStorages>(*ctx, shared, *runner);
        media = home.path() + QStringLiteral("/media/");
        music = home.path() + QStringLiteral("/Music");
        QDir().mkpath(music);
        libraryPath = music + QStringLiteral("/Library.xml");
        ctx->settings().set(core::keys::PathPartOfDriveName, media);

        drives = std::make_unique<player::Drives>(*ctx, storages.get(), collaborators);
        drives->links.attachLibrary(collaborators);
        drives->links.attachUsb(collaborators);
        drives->links.attachScreen(collaborators);
        drives->links.attachSync(collaborators);
        drives->monitor.setSettleWait(std::chrono::milliseconds(50));
    }

    // Everything the drive code asks of the rest of the program, answered from the fields below
    // and recorded in them.
    struct Collaborators : player::DriveLibrary,
                           player::DriveUsb,
                           player::DriveScreen,
                           player::DriveSync,
                           player::DriveDesktop {
        explicit Collaborators(Harness& harness) : h(harness) {}
        QString libraryXmlPath() override { return h.libraryPath; }
        qint64 libraryTracksOn(const QString&) override { return 0; }
        void unlockiTunesXML() override { ++h.musicUnlocks; }
        void lockItunesXML() override { ++h.musicLocks; }
        QString libraryLoaded() override { return h.libraryLoaded; }
        QUrl additionalFolderURL() override { return h.additionalURL; }
        void setAdditionalFolderURL(const QUrl& u) override { h.additionalURL = u; }
        void usbDeviceArrived(const player::UsbIdentity& id) override { h.arrivals << id; }
        void usbDeviceRemoved(const player::UsbIdentity& id) override { h.removals << id; }
        bool connectedPlayerKnown() override { return h.playerConnected; }
        int usbCountdownTicks() override { return h.countdown; }
        qint64 activeDapVendorID() override { return h.activeVendor; }
        qint64 activeDapProductID() override { return h.activeProduct; }
        void updateDapIcon() override { ++h.dapIconUpdates; }
        void updateDistributionWithValue(int cutoff) override {
            h.distributions << cutoff;
            if (h.duringDistribution)
                h.duringDistribution();
        }
        void getiTunesData() override { ++h.syncStarts; }
        void updateGoButtonWith(const QString& title, bool, bool enabled, const QString&) override {
            h.goTitle = title;
            h.goEnabled = enabled;
        }
        bool tutorialShowing() override { return h.tutorial; }
        void showFolder(const QString& path) override { h.shownFolders << path; }
        bool isSyncMateRunning() override { return false; }
        Harness& h;
    };

    ~Harness() {
        drives.reset();
        // Work already posted to the main thread still names the fake interface: let it run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    core::Settings& settings() { return ctx->settings(); }
    // Points a side at a card volume of the media folder.
    void useCard(int side, const QString& name) { settings().set(core::cardKeys(side).driveName, name); }
    QString root(int side) { return drives->names.dapMountedDrive(side); }
    // Runs everything posted to the main thread so far.
    static void drainMain() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // One volume check on "montr", then whatever it posted.
    void check() {
        ctx->queues().montr().sync([this] { drives->monitor.checkForChangedVolumes(); });
        drainMain();
    }

    testsupport::TestHome home;
    testsupport::FakeUi ui;
    CountingAccess* access = nullptr;
    std::unique_ptr<core::AppContext> ctx;
    // Every write to the context's status board.
    testsupport::BoardRecord board;
    QStringList shownSettings;
    mtptest::SimPlayer sim;
    player::mtp::MtpShared shared;
    std::unique_ptr<player::mtp::MtpRunner> runner;
    std::unique_ptr<player::mtp::MtpStorages> storages;

    QString media, music, libraryPath;
    QString libraryLoaded = QStringLiteral("YES");
    QUrl additionalURL;
    bool playerConnected = true, tutorial = false;
    int countdown = 0;
    qint64 activeVendor = 0, activeProduct = 0;
    std::atomic<int> musicUnlocks{0}, musicLocks{0}, dapIconUpdates{0}, syncStarts{0};
    QList<player::UsbIdentity> arrivals, removals;
    QList<int> distributions;
    std::function<void()> duringDistribution;
    QString goTitle;
    bool goEnabled = false;
    QStringList shownFolders;

    Collaborators collaborators{*this};
    std::unique_ptr<player::Drives> drives;
};

inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

} // namespace drivestest
