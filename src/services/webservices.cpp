/*
 * Asks the service for version, notice and telemetry replies on the "dwnld" queue and hands what
 * must be shown or recorded to the main thread. Each request builds a path with its query, blocks
 * in fetchMarked and goes on only with a text that was accepted; property-list replies then pass
 * through dictionaryOf. Jobs posted to the main thread carry a weak pointer to alive_ and test it
 * before they touch the object. Fetches and queued jobs share cancel_, so one cancel ends both.
 * The button handlers work on settings, the status board and alerts, while saveDownload deals only
 * with the file system.
 */
#include "services/webservices.h"

#include "buildinfo.h"
#include "core/helpers.h"
#include "core/pageopener.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/plist.h"
#include "player/mtp/mtpstorages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

using platform::fmt;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace app {

const QString WebServices::kVersionPath = QStringLiteral("/_db/quiven/version.plist");
const QString WebServices::kManualPath = QStringLiteral("/_db/quiven/Quiven4XManual.pdf");
// Differs from kManualPath only in its first folder, "/db" instead of "/_db". showHelp opens this
// one and showUserManual the other, so changing one path leaves the other button as it was.
const QString WebServices::kHelpPath = QStringLiteral("/db/quiven/Quiven4XManual.pdf");
const QString WebServices::kReviewPath = QStringLiteral("/_db/quiven/review.php");
const QString WebServices::kNewBuildPath = QStringLiteral("/trial-software/quiven.html");

namespace {

// A missing key and an empty value both give an empty string; callers that must tell them apart
// ask contains() first.
QString text(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key)).toString();
}

// Goes through the text form, so a version stored in the property list as a number or as a string
// compares alike.
qint64 integerOf(const QVariant& value) {
    return core::leadingInteger(value.toString());
}

} // namespace

// Keeps references only: all four objects must outlive this one, and the destructor still uses the
// web service and the context.
WebServices::WebServices(core::AppContext& ctx, core::WebService& web, player::mtp::StorageBinding& storages,
                         WebServicesShell& shell)
    : ctx_(ctx), web_(web), storages_(storages), shell_(shell) {}

WebServices::~WebServices() {
    // Cancelling has to come before the sync below; the other way round, the sync would wait for a
    // fetch under way to finish or time out.
    web_.client().cancel(cancel_);
    // Jobs already queued see the switch and end at once; one inside a fetch is released by it.
    ctx_.queues().dwnld().sync([] {});
}

// Two refusals end in nullopt: no usable text, or a text without the marker. An empty marker
// switches the second test off, which is how the telemetry accepts a reply of any content. The
// marker is sought anywhere in the text, so callers that parse the reply look for it again as a
// key.
std::optional<QString> WebServices::fetchMarked(const QString& pathAndQuery, const QString& marker) {
    const QString address = web_.address(pathAndQuery);
    const platform::WebReply reply = web_.client().get(core::WebService::url(address), cancel_, limits_);
    const std::optional<QString> body = reply.text();
    if (!body) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("No usable reply from %{public}@ (status %d): %{public}@"), address, reply.status,
              reply.error.isEmpty() ? QStringLiteral("the reply is not UTF-8 text") : reply.error);
        return std::nullopt;
    }
    if (!marker.isEmpty() && !body->contains(marker)) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("The reply from %{public}@ lacks %{public}@"),
              address, marker);
        return std::nullopt;
    }
    return body;
}

// A property list whose root is something else, such as an array, also gives an empty map, so
// callers need only test for the key they want.
QVariantMap WebServices::dictionaryOf(const QString& text) {
    const std::optional<QVariant> root = platform::fromXmlPlist(text.toUtf8());
    return root && root->typeId() == QMetaType::QVariantMap ? root->toMap() : QVariantMap();
}

QString WebServices::versionFileQuery() const {
    return kVersionPath + QStringLiteral("?") + web_.webCacheBuster();
}

void WebServices::checkVersion() {
    ctx_.queues().dwnld().async([this] {
        if (!cancel_->load())
            checkVersionNow();
    });
}

// Checks the notices first, and a failure there does not stop the version check. Blocks for up to
// two fetches in a row, so it belongs on a worker thread.
void WebServices::checkVersionNow() {
    checkGlobalNotices();
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Checking versions..."));
    const QString marker = QStringLiteral("Quiven Version");
    const std::optional<QString> reply = fetchMarked(versionFileQuery(), marker);
    if (!reply)
        return;
    const QVariantMap version = dictionaryOf(*reply);
    // The text test in fetchMarked is also met by a marker that stands in a value or a comment;
    // only a real key at the top level passes here.
    if (!version.contains(marker))
        return;
    const QString latest = version.value(marker).toString();
    const QString store = text(version, "AppStore Version");
    const QString news = text(version, "WhatsNew");
    const QString running = core::WebService::bundleVersion();
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("This running copy of Quiven is version %{public}@. The latest version on our site is "
                         "%{public}@ and the App Store official version is: %{public}@"),
          running, latest, store);
    const qint64 latestBuild = core::leadingInteger(latest);
    // The offer needs a build newer than the running one and newer than the store's. With 400
    // running and 410 latest, a store at 405 leads to the offer, while a store at 410 ends here.
    if (!(latestBuild > core::leadingInteger(running) && core::leadingInteger(store) < latestBuild))
        return;
    core::Alert offer;
    offer.message = QStringLiteral("New version available");
    offer.buttons = {QStringLiteral("Lets go!"), QStringLiteral("No")};
    // Index 1 is "No", so closing the alert declines the download.
    offer.closedAnswer = 1;
    // The service still answers with a store's version, and a build the store already has is
    // not offered; but this version does not come from a store, and the text says where it does.
    offer.informativeText =
        QStringLiteral("There is a new build of Quiven on ") + ctx_.launch().webServiceHost +
        fmt(QStringLiteral("\n\n%@\n\nNew version is build %@, and your version is build %@\n\nThis version "
                           "of Quiven is distributed by its authors, not by an app store.\n\nWould you like to "
                           "download the new version now?"),
            news, latest, running);
    // Everything the alert needs is captured by value, because the worker's locals are gone by the
    // time this runs.
    platform::mainAsync([this, offer, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock() || !ctx_.ui())
            return;
        // alive is tested again after the alert, since the object may have gone while it was open;
        // openPage and shell_ both need it.
        if (ctx_.ui()->runAlert(offer) != 0 || !alive.lock())
            return;
        openPage(kNewBuildPath);
        shell_.quitTheAppOutright();
    });
}

// Shows a notice at most once by comparing its number with the stored GlobalNoticeVersion. The
// query carries the running version, the system version and the count of syncs; the version text
// is escaped because it goes into the query as a parameter.
void WebServices::checkGlobalNotices() {
    const QString marker = QStringLiteral("Notice Version");
    const QString query =
        fmt(QStringLiteral("/_db/quiven/globalnotices.plist?ver=%@&os=%d&tsync=%lld&%@"),
            core::percentEscaped(core::WebService::bundleVersion()), ctx_.launch().osVersionNumber,
            ctx_.settings().get(core::keys::TotalSyncs), web_.webCacheBuster());
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Checking for global updates..."));
    const std::optional<QString> reply = fetchMarked(query, marker);
    if (!reply)
        return;
    const QVariantMap notice = dictionaryOf(*reply);
    if (!notice.contains(marker))
        return;
    const QVariant version = notice.value(marker);
    const QString stored = ctx_.settings().get(core::keys::GlobalNoticeVersion);
    // Equal counts as seen: with 7 stored, notice 7 stops here and notice 8 goes on.
    if (integerOf(version) <= core::leadingInteger(stored))
        return;
    // A first notice after the tutorial is recorded, not shown.
    const bool show = stored != QStringLiteral("1");
    core::Alert alert;
    QString link;
    if (show) {
        alert.message = notice.contains(QStringLiteral("Alert Title")) ? text(notice, "Alert Title")
                                                                          : QStringLiteral("Important notice");
        // The fallback text stands in only for a missing key. A text that is present but empty
        // stays empty, and the notice is then recorded without being shown.
        alert.informativeText = notice.contains(QStringLiteral("Alert Text"))
                                    ? text(notice, "Alert Text")
                                    : QStringLiteral("There has been an error... you can ignore this alert. Crazy, huh?");
        const QString button = text(notice, "Alert Button");
        alert.buttons = button.isEmpty() ? QStringList{QStringLiteral("OK")}
                                         : QStringList{button, QStringLiteral("OK")};
        // The last button is "OK" in both cases, so closing the alert never follows the link: the
        // answer is 0 with one button and 1 with two.
        alert.closedAnswer = static_cast<int>(alert.buttons.size()) - 1;
        alert.icon = core::AlertIcon::Informational;
        link = text(notice, "Alert URL");
    }
    const QString versionText = version.toString();
    // Stored before the notice shows: a check meanwhile finds it seen.
    platform::mainAsync([this, show, alert, link, versionText, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock())
            return;
        // Reached for unshown notices too, so the number moves on even when no alert follows.
        ctx_.settings().set(core::keys::GlobalNoticeVersion, versionText);
        ctx_.settings().saveDef();
        if (!show || alert.informativeText.isEmpty() || !ctx_.ui())
            return;
        const int pressed = ctx_.ui()->runAlert(alert);
        // With "OK" alone, index 0 is "OK" itself; the size test keeps that press from opening a
        // link that came without a button.
        if (pressed == 0 && alert.buttons.size() > 1 && !link.isEmpty() && alive.lock())
            core::openWebOnlyPage(ctx_.ui(), link);
    });
}

void WebServices::sendTelemetry(const QString& listing, bool force) {
    ctx_.queues().dwnld().async([this, listing, force] {
        if (!cancel_->load())
            sendTelemetryNow(listing, force);
    });
}

// Without force the listing is only reported and the reply dropped. With it, the reply is read by
// line: the first must contain "FOUND", the second and third name the storages for sides 1 and 2,
// and the fourth is a notice.
void WebServices::sendTelemetryNow(const QString& listing, bool force) {
    const QString query = fmt(QStringLiteral("/_db/quiven/telemetry.php?input=%@&vID=%ld&pID=%ld"),
                              core::urlencode(listing), ctx_.settings().get(core::keys::VendorID),
                              ctx_.settings().get(core::keys::ProductID));
    const std::optional<QString> reply = fetchMarked(query, QString());
    if (!force || !reply || reply->size() <= 5)
        return;
    const QStringList lines = reply->split(QLatin1Char('\n'));
    if (!lines.first().contains(QLatin1String("FOUND")))
        return;
    platform::systemLog(QStringLiteral("Setting from detected web storages"));
    // A storage is taken only when the listing this request reported holds it, under the name
    // the player gives it: a wrong name would bind a card to a storage the player does not have.
    QStringList names, ids;
    player::mtp::MtpStorages::parseStorageList(listing, names, ids);
    // Matches without regard to case and answers the player's own spelling, not the service's. A
    // trailing carriage return is cut first, or a reply with CRLF line ends would match nothing.
    const auto listed = [&names](QString line) -> std::optional<QString> {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        for (const QString& name : names)
            if (name.compare(line, Qt::CaseInsensitive) == 0)
                return name;
        return std::nullopt;
    };
    for (int side = 1; side <= 2; ++side) {
        if (lines.size() <= side || lines.at(side).size() < 2)
            continue;
        const std::optional<QString> name = listed(lines.at(side));
        if (!name) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("The service named the storage %{public}@, which the player does not list"),
                  lines.at(side));
            continue;
        }
        storages_.setAndroidStorage(side, *name);
    }
    if (lines.size() > 3 && lines.at(3).size() >= 2) {
        const QString notice = lines.at(3);
        // The weak pointer is handed on to the delayed call and tested only there, since the
        // object may go during the delay.
        platform::mainAsync([this, notice, alive = std::weak_ptr<int>(alive_)] {
            platform::mainAfter(200, [this, notice, alive] {
                if (alive.lock())
                    androidTelemetryNotice(notice);
            });
        });
    }
}

void WebServices::androidTelemetryNotice(const QString& text) {
    if (!ctx_.ui())
        return;
    core::Alert alert;
    alert.informativeText = text;
    alert.buttons = {QStringLiteral("OK")};
    alert.icon = core::AlertIcon::Informational;
    ctx_.ui()->runAlert(alert);
}

void WebServices::openPage(const QString& path) {
    core::openWebPage(ctx_.ui(), web_.address(path));
}

void WebServices::showUserManual() {
    openPage(kManualPath);
}

void WebServices::showHelp() {
    openPage(kHelpPath);
}

void WebServices::submitReview() {
    openPage(kReviewPath);
}

// The modulo wraps the end round to the start: 7 gives 10, 22 gives 3, and 8, which is not listed,
// stays 8.
int WebServices::nextMaterial(int material) {
    static constexpr int cycle[] = {3, 4, 5, 6, 7, 10, 11, 12, 13, 15, 17, 18, 21, 22};
    constexpr int n = static_cast<int>(std::size(cycle));
    for (int i = 0; i < n; ++i)
        if (cycle[i] == material)
            return cycle[(i + 1) % n];
    return material;
}

// One button with three outcomes, tried in order: Option without Control steps the material, a
// showing heart asks for a review, and otherwise the help opens. With Control held as well, the
// click falls through to the last two.
void WebServices::reviewButtonClicked() {
    core::UiPort* ui = ctx_.ui();
    core::Settings& settings = ctx_.settings();
    const bool control = shell_.controlKeyHeld();
    if (ui && ui->optionKeyHeld() && !control) {
        // The main window has no visual-effect view here: its material reads as 0 and stays so.
        settings.set(core::keys::CurrentMaterial, nextMaterial(0));
        return;
    }
    if (settings.get(core::keys::HeartMode)) {
        core::Alert alert;
        alert.message = QStringLiteral("Why is the heart showing (again)?");
        alert.buttons = {QStringLiteral("Lets go!"), QStringLiteral("No thanks.")};
        alert.closedAnswer = 1;
        alert.icon = core::AlertIcon::Informational;
        alert.informativeText = QStringLiteral(
            "We'd love to hear from you!\n\nIf Quiven is working for you, please rate us on our review page. If you "
            "have time, please submit a review.\n\nIf you have already starred or reviewed quiven, please go in "
            "again and simply re-submit so that users can see your updates.\n\nEvery single review is important "
            "to us, and helps other users decide whether Quiven will work for them.");
        // The heart is put out before the alert opens, so whatever the answer, the next click
        // leads to the help.
        heartMode(false);
        // Without a user interface the answer counts as "No thanks.", and the version is still
        // recorded as asked.
        const int pressed = ui ? ui->runAlert(alert) : 1;
        settings.set(core::keys::AskedForReviewVersion, QStringLiteral(QUIVEN_VERSION_STRING));
        if (pressed == 0)
            submitReview();
        settings.saveDef();
        return;
    }
    settings.set(core::keys::HasClickedHelp, true);
    showHelp();
}

// The setting and the picture change together because reviewButtonClicked decides by the setting,
// not by what the button shows.
void WebServices::heartMode(bool on) {
    ctx_.settings().set(core::keys::HeartMode, on);
    core::StatusBoard& board = ctx_.board();
    board.setTopButtonImage(core::TopButton::Heart,
                            on ? QStringLiteral("heart-icon") : QStringLiteral("Help"));
    board.setTopButtonEnabled(core::TopButton::Heart, true);
    board.setTopButtonHidden(core::TopButton::Heart, false);
}

void WebServices::mtpMicroButtonClicked() {
    // Not from the "mtp" queue: the read takes "variables" and then "mtp", so from "mtp" it would
    // wait for itself and hold both queues for good. From the main thread its wait turns the
    // event loop, as the tutorial's reads do.
    if (storagesReading_)
        return;
    storagesReading_ = true;
    // A local copy, because the object may be gone when the read returns and alive_ could then no
    // longer be reached.
    std::weak_ptr<int> alive = alive_;
    storages_.ForceReadStoragesRaw();
    if (alive.lock())
        storagesReading_ = false;
}

void WebServices::requestReview() {
    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            heartMode(true);
    });
}

// Cuts at the last slash of either kind, so the result names a file directly inside "Reader":
// "a/b\c.pdf" gives "c.pdf". Without a slash, cut is -1 and the whole name is kept; "books/"
// leaves nothing and becomes "Unknown".
QString WebServices::downloadFileName(const QString& suggestedName) {
    const qsizetype cut = std::max(suggestedName.lastIndexOf(QLatin1Char('/')),
                                   suggestedName.lastIndexOf(QLatin1Char('\\')));
    const QString base = suggestedName.mid(cut + 1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QStringLiteral("Unknown");
    return base;
}

bool WebServices::saveDownload(const QString& downloadedFile, const QString& suggestedName) {
    const QString reader = ctx_.locations().documents() + QStringLiteral("/Reader");
    if (!QFileInfo(reader).isDir())
        QDir(ctx_.locations().documents()).mkdir(QStringLiteral("Reader"));
    const QString destination = reader + QLatin1Char('/') + downloadFileName(suggestedName);
    // One rename replaces a file already there: a failure leaves both where they were. From
    // another file system the download is first copied in beside it.
    const auto renameTo = [&destination](const QString& from) {
        // std::rename replaces an existing destination on POSIX systems, whereas QFile::rename
        // refuses to.
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(destination).constData()) == 0;
    };
    bool moved = renameTo(downloadedFile);
    if (!moved && errno == EXDEV) {
        // Staged in the destination's own folder, so the second rename stays within one file
        // system. A leftover from an earlier try is removed first, because QFile::copy does not
        // overwrite.
        const QString staged = destination + QStringLiteral(".quiven-download");
        QFile::remove(staged);
        moved = QFile::copy(downloadedFile, staged) && renameTo(staged);
        // The download is deleted only once its copy is in place; after a failure the partial copy
        // goes and the download stays.
        if (moved)
            QFile::remove(downloadedFile);
        else
            QFile::remove(staged);
    }
    platform::systemLog(moved ? QStringLiteral("Yes") : QStringLiteral("No"));
    return moved;
}

} // namespace app
