#pragma once
// The known-player list and the player images, fetched from the product's web service into the
// support folder, and the known-player pop-up filled from the list.

#include "core/appcontext.h"
#include "core/webservice.h"
#include "platform/webclient.h"
#include "player/daplist.h"
#include "player/imagedownloads.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace player {

class KnownPlayers final : public ImageDownloads {
public:
    // A list of a few hundred player records is well under 1 MiB, a player picture a few hundred
    // KiB: anything far beyond is no list or picture, and must not fill memory. The list is fetched
    // on "dwnld", where the notices, the version check and the telemetry wait behind it, so a reply
    // that trickles in is given up after a minute however steadily it comes.
    static constexpr qint64 kMaxListBytes = qint64(8) << 20;
    static constexpr qint64 kMaxImageBytes = qint64(4) << 20;
    static constexpr std::chrono::milliseconds kReplyTimeout{60000};

    KnownPlayers(core::AppContext& ctx, core::WebService& web);
    // Ends the transfers it started and waits for its work on "dwnld", which never waits for
    // the main thread, so it may be destroyed there.
    ~KnownPlayers();
    KnownPlayers(const KnownPlayers&) = delete;
    KnownPlayers& operator=(const KnownPlayers&) = delete;

    // Tests shorten the limits; set before the first download.
    void setReplyLimits(platform::WebLimits list, platform::WebLimits image) {
        listLimits_ = list;
        imageLimits_ = image;
    }

    // Ends the transfers under way; downloads still queued end at once when their turn comes.
    // For the quit, which lets queued work finish and must not wait for the network.
    void cancelDownloads();

    // Queues a download of the list on "dwnld" and returns at once. With announce the user is
    // told how many players the stored list holds.
    void downloadDapList(bool announce);
    void downloadDapList() { downloadDapList(false); }
    // The download button of the settings window.
    void downloadDapListButtonClicked() { downloadDapList(true); }

    // Queues the download of one image file into the support folder. A name that could reach
    // outside that folder is refused.
    void downloadImageForDAP(const QString& fileName) override;
    static bool isSafeImageName(const QString& fileName);
    // Image downloads that have ended, written or not.
    int settledImageDownloads() const { return settledImages_->load(); }

    // This machine's stand-in for a serial number: an identifier derived for this program from
    // the machine id. nullopt when there is none.
    std::optional<QString> copyPlatformSerialNumber() const;
    void setMachineIdPath(const QString& path) { machineIdPath_ = path; }

    QString dapListPath() const;
    // The stored list, after making sure its folder exists; nullopt when it is missing or does
    // not read as a dictionary.
    std::optional<DapList> readDapList() const;

    // Fills the known-player pop-up from the stored list. Main thread.
    void populateDAPPopup();
    // The pop-up entry text of the named player in the stored list; "" (and a log line) when
    // the list cannot be read or does not hold the name.
    QString getDapDataWithName(const QString& name) const;

    // Whether a list last stored at that time is to be fetched again: never fetched, or more
    // than a week ago.
    static bool dapListDownloadDue(const QDateTime& lastDownload, const QDateTime& now);
    // At the initial set-up: a download 5 seconds later when one is due. Main thread.
    void scheduleDapListDownloadIfDue();

    static constexpr const char* listMarker = "Kel-Vor Quiven DAP List";

private:
    void runListDownload(bool announce);
    bool storeList(const QString& text, bool announce);
    void onMain(std::function<void()> work);

    core::AppContext& ctx_;
    core::WebService& web_;
    QString machineIdPath_ = QStringLiteral("/etc/machine-id");
    platform::WebCancel cancel_ = platform::makeWebCancel();
    platform::WebLimits listLimits_{kMaxListBytes, kReplyTimeout};
    platform::WebLimits imageLimits_{kMaxImageBytes, kReplyTimeout};
    std::shared_ptr<std::atomic<int>> settledImages_ = std::make_shared<std::atomic<int>>(0);
    // The image names asked for and not yet settled; shared with the transfers' completions.
    struct InFlight {
        std::mutex mutex;
        QSet<QString> names;
    };
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
    // Main-thread work checks it, so work queued before the end never reaches a gone object.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace player
