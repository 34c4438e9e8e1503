#pragma once
// What the program asks of the product's web service and shows of it: the notices and the
// version file (a newer build offered), the telemetry of an Android player's storage listing
// with the storages the service recognises in it, and the main window's manual, review and MTP
// buttons with the heart that asks for a review.
//
// The requests run on the "dwnld" queue and wait there for the network, never on the main
// thread. A reply counts only when it is a 2xx UTF-8 body within 1 MiB, whole within 20 seconds,
// holding its marker; anything else is logged and changes nothing. Texts from the service are
// shown as they stand (never used as a format), and a link from it is opened only when it is a
// web address.

#include "core/appcontext.h"
#include "core/webservice.h"
#include "platform/webclient.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace player::mtp {
class StorageBinding;
} // namespace player::mtp

namespace app {

// The program around the web services: its end and the keyboard.
class WebServicesShell {
public:
    virtual ~WebServicesShell() = default;
    // Ends the program at once (the new build's offer).
    virtual void quitTheAppOutright() = 0;
    // Whether the Control key is held.
    virtual bool controlKeyHeld() const = 0;
};

class WebServices {
public:
    static constexpr qint64 kMaxReplyBytes = 1 << 20;
    static constexpr std::chrono::milliseconds kReplyTimeout{20000};

    static const QString kVersionPath;      // "/_db/quiven/version.plist"
    static const QString kManualPath;       // "/_db/quiven/Quiven4XManual.pdf"
    static const QString kHelpPath;         // "/db/quiven/Quiven4XManual.pdf"
    static const QString kReviewPath;       // "/_db/quiven/review.php"
    static const QString kNewBuildPath;     // "/trial-software/quiven.html"

    WebServices(core::AppContext& ctx, core::WebService& web, player::mtp::StorageBinding& storages,
                WebServicesShell& shell);
    // Ends the requests under way and waits for the queued ones, which then do nothing.
    ~WebServices();
    WebServices(const WebServices&) = delete;
    WebServices& operator=(const WebServices&) = delete;

    void setReplyLimits(platform::WebLimits limits) { limits_ = limits; }
    // Ends the requests under way; later ones fail at once (the quit).
    void cancelRequests() { web_.client().cancel(cancel_); }
    core::WebService& service() { return web_; }

    // Fetches the service's path (with its query) and answers the text when the reply is
    // acceptable and holds the marker; a refusal is logged. Waits: never on the main thread.
    std::optional<QString> fetchMarked(const QString& pathAndQuery, const QString& marker);
    // The dictionary a property-list reply holds; empty when it does not parse.
    static QVariantMap dictionaryOf(const QString& text);
    // The version file's path with a fresh time stamp.
    QString versionFileQuery() const;

    // The notices, then the version file, on "dwnld".
    void checkVersion();
    // The same on the calling thread (a worker).
    void checkVersionNow();
    void checkGlobalNotices();

    // Reports an MTP storage listing on "dwnld"; with force, storages the reply names and the
    // listing holds are bound to the cards, and a fourth line is shown as a notice.
    void sendTelemetry(const QString& listing, bool force);
    void sendTelemetryNow(const QString& listing, bool force);
    void androidTelemetryNotice(const QString& text);

    // The main window's buttons (main thread).
    void showUserManual();
    void showHelp();
    void submitReview();
    void reviewButtonClicked();
    void heartMode(bool on);
    // Reads the connected player's storages again; a click while a read runs is ignored.
    void mtpMicroButtonClicked();
    // A user who syncs a lot: no store to ask on this system, so the heart asks when clicked.
    void requestReview();

    // The visual-effect material after an Alt-click: the next of the cycle, or the same when it
    // is not in the cycle.
    static int nextMaterial(int material);

    // A finished download: moved into "Reader" in Documents under the base name of the name the
    // server suggested, replacing a file there in one rename. Answers whether it was moved.
    bool saveDownload(const QString& downloadedFile, const QString& suggestedName);
    static QString downloadFileName(const QString& suggestedName);

private:
    void openPage(const QString& path);

    core::AppContext& ctx_;
    core::WebService& web_;
    player::mtp::StorageBinding& storages_;
    WebServicesShell& shell_;
    platform::WebLimits limits_{kMaxReplyBytes, kReplyTimeout};
    platform::WebCancel cancel_ = platform::makeWebCancel();
    bool storagesReading_ = false;
    // Work handed to the main thread looks at it: none runs once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
