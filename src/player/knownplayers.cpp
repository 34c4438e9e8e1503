#include "player/knownplayers.h"

#include "core/helpers.h"
#include "core/uiport.h"
#include "platform/logging.h"
#include "platform/machineidentity.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QSaveFile>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace player {

namespace {

// This program's application id for the machine identifier; changing it changes what every
// machine reports.
const QString kMachineAppId = QStringLiteral("fee554adef3a4e8081bea41e1df292e4");
constexpr qint64 kListRefreshSeconds = 604800;
constexpr int kScheduledDownloadMs = 5000;

// Unbuffered, so a short write shows in write()'s count: through the buffer, a write cut short
// at close can go unnoticed and a truncated file would replace the good one.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

KnownPlayers::KnownPlayers(core::AppContext& ctx, core::WebService& web) : ctx_(ctx), web_(web) {}

KnownPlayers::~KnownPlayers() {
    cancelDownloads();
    // Jobs already queued see the switch and end at once; one inside a fetch is released by it.
    ctx_.queues().dwnld().sync([] {});
}

void KnownPlayers::cancelDownloads() {
    web_.client().cancel(cancel_);
}

void KnownPlayers::onMain(std::function<void()> work) {
    std::weak_ptr<int> alive = alive_;
    platform::mainAsync([alive, work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

QString KnownPlayers::dapListPath() const {
    return ctx_.locations().applicationSupport() + QStringLiteral("/daplist.plist");
}

std::optional<DapList> KnownPlayers::readDapList() const {
    QDir().mkpath(ctx_.locations().applicationSupport());
    return DapList::read(dapListPath());
}

std::optional<QString> KnownPlayers::copyPlatformSerialNumber() const {
    return platform::appSpecificMachineId(kMachineAppId, machineIdPath_);
}

void KnownPlayers::downloadDapList(bool announce) {
    ctx_.queues().dwnld().async([this, announce] {
        if (cancel_->load())
            return;
        runListDownload(announce);
    });
}

void KnownPlayers::runListDownload(bool announce) {
    QDir().mkpath(ctx_.locations().applicationSupport());
    const core::SettingsSnapshot player = ctx_.settings().snapshot();
    QString query = web_.webCacheBuster();
    if (ctx_.launch().debugLogging)
        query += QStringLiteral("&debug=1");
    query += platform::fmt(QStringLiteral("&vID=%ld&pID=%ld&name=%@&ver=%@&dat=%@"),
                           player.get(core::keys::VendorID),
                           player.get(core::keys::ProductID),
                           core::percentEscaped(player.get(core::keys::DapType)),
                           core::percentEscaped(core::WebService::bundleVersion()),
                           core::MD5String(copyPlatformSerialNumber().value_or(QString())));
    const QString address = web_.address(QStringLiteral("/_db/quiven/knowndaps5x.plist?") + query);
    const platform::WebReply reply = web_.client().get(core::WebService::url(address), cancel_, listLimits_);
    const std::optional<QString> text = reply.text();
    if (!text)
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("No DAP list from %{public}@ (status %d): %@"), address, reply.status,
              reply.error.isEmpty() ? QStringLiteral("the reply is not UTF-8 text") : reply.error);
    else if (!text->contains(QLatin1String(listMarker)))
        platform::systemLog(QStringLiteral("Invalid Data from Site: Did not find Kel-Vor Quiven DAP List"));
    else
        storeList(*text, announce);
    // The pictures shown while no profile applies are fetched after every try.
    onMain([this] {
        for (const char* name : {"Unknown.0.0.png", "Unknown.0.0.l.png", "Unknown.0.0.r.png"})
            downloadImageForDAP(QString::fromLatin1(name));
    });
}

// The old list stays in place until the new one is complete on disk, and the date of the last
// download moves only when a list was stored: a failed write must not leave the program without
// a list for a week.
bool KnownPlayers::storeList(const QString& text, bool announce) {
    const std::optional<DapList> list = DapList::fromText(text);
    if (!list) {
        platform::systemLog(QStringLiteral("Invalid Data from Site: the DAP list is not a dictionary"));
        return false;
    }
    const QString path = dapListPath();
    QString error;
    if (!writeAtomically(path, text.toUtf8(), &error)) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Error writing new DAP database file: %{public}@"), error);
        return false;
    }
    const std::optional<DapList> stored = DapList::read(path);
    const int count = stored ? stored->playerCount() : list->playerCount();
    onMain([this, announce, count] {
        if (announce && ctx_.ui()) {
            core::Alert alert;
            alert.message = QStringLiteral("DAP List Downloaded");
            alert.informativeText =
                platform::fmt(QStringLiteral("Successfully downloaded %ld DAP configurations."), count);
            alert.buttons = {QStringLiteral("Okay")};
            alert.icon = core::AlertIcon::Informational;
            ctx_.ui()->runAlert(alert);
        }
        populateDAPPopup();
        ctx_.settings().set(core::keys::LastDAPListDownload, QDateTime::currentDateTimeUtc());
        ctx_.settings().saveDef();
    });
    return true;
}

bool KnownPlayers::isSafeImageName(const QString& fileName) {
    return !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) && !fileName.contains(QChar(0)) &&
           !fileName.contains(QLatin1String(".."));
}

void KnownPlayers::downloadImageForDAP(const QString& fileName) {
    // The name comes from the downloaded list: it must stay one file inside the support folder.
    if (!isSafeImageName(fileName)) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Refused the player image name %{public}@"), fileName);
        return;
    }
    // The images are rebuilt on every volume tick, each asking again for what is still missing:
    // one transfer per name at a time is enough.
    auto inFlight = inFlight_;
    {
        std::lock_guard lock(inFlight->mutex);
        if (inFlight->names.contains(fileName))
            return;
        inFlight->names.insert(fileName);
    }
    auto settle = [inFlight, fileName] {
        std::lock_guard lock(inFlight->mutex);
        inFlight->names.remove(fileName);
    };
    const QString escaped = core::percentEscaped(fileName);
    ctx_.queues().dwnld().async([this, fileName, escaped, settle] {
        if (cancel_->load()) {
            settle();
            return;
        }
        const QString folder = ctx_.locations().applicationSupport();
        QDir().mkpath(folder);
        const QString target = folder + QLatin1Char('/') + fileName;
        const QString address = web_.address(QStringLiteral("/_db/quiven/daps/") + escaped +
                                             QLatin1Char('?') + web_.webCacheBuster());
        auto settled = settledImages_;
        // Only a good reply becomes the image: an error page or an empty body would replace a
        // good picture with one that cannot be shown.
        web_.client().download(
            core::WebService::url(address),
            [target, settled, settle](const platform::WebReply& reply) {
                if (reply.ok() && !reply.body.isEmpty()) {
                    QString error;
                    if (!writeAtomically(target, reply.body, &error))
                        logTo(LogChannel::General, LogLevel::Error,
                              QStringLiteral("Could not write %{public}@: %@"), target, error);
                } else {
                    logTo(LogChannel::General, LogLevel::Info,
                          QStringLiteral("No player image for %{public}@: %@ (status %d)"), target,
                          reply.error, reply.status);
                }
                settle();
                settled->fetch_add(1);
            },
            cancel_, imageLimits_);
    });
}

void KnownPlayers::populateDAPPopup() {
    const std::optional<DapList> list = readDapList();
    if (!list)
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not populate DAP list from %{public}@"),
              dapListPath());
    if (core::SettingsWindowPort* window = ctx_.settingsWindow())
        window->setPlayerMenu(list ? list->popupTitles() : DapList::emptyPopupTitles());
}

QString KnownPlayers::getDapDataWithName(const QString& name) const {
    const std::optional<DapList> list = readDapList();
    const QString text = list ? list->getDapDataWithName(name) : QString();
    if (text.isEmpty())
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Could not populate DAP list from %{public}@ in order to appl selection"), dapListPath());
    return text;
}

bool KnownPlayers::dapListDownloadDue(const QDateTime& lastDownload, const QDateTime& now) {
    return !lastDownload.isValid() || lastDownload.secsTo(now) > kListRefreshSeconds;
}

void KnownPlayers::scheduleDapListDownloadIfDue() {
    if (!dapListDownloadDue(ctx_.settings().get(core::keys::LastDAPListDownload),
                            QDateTime::currentDateTimeUtc()))
        return;
    std::weak_ptr<int> alive = alive_;
    platform::mainAfter(kScheduledDownloadMs, [this, alive] {
        if (alive.lock())
            downloadDapList();
    });
}

} // namespace player
