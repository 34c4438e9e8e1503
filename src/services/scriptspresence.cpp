/*
 * Tells whether the scripts are in the user's folder, shows that in the view, compares their
 * version with the one the web service names, and installs or upgrades them. checkScripts() is the
 * centre: it tests for the version file, updates the view and sends the version request to the
 * "dwnld" queue, whose reply returns to the main thread in compareVersions(). After a failed
 * install from the button a timer repeats checkScripts() until the scripts are found. The timer,
 * the view and the upgrade offer flag are the state these steps share.
 */
#include "services/scriptspresence.h"

#include "core/webservice.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "services/scriptspackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace app {

namespace {

const QString kInstallerTip = QStringLiteral(
    "Quiven Scripts enable all sorts of functionality and automation in Quiven and are highly recommended for "
    "your best user experience. Click here to learn more...");
const QString kInstallButtonTip = QStringLiteral(
    "Quiven Scripts enable more functionality and automation in Quiven.\n\nWe highly recommended for your best "
    "user experience that you install them.\nScripts enable support for Android based DAPs, Completed Sync "
    "Alerts, Auto Export of your Music Library and much more\n\nClick here to learn more...");

} // namespace

ScriptsPresence::ScriptsPresence(core::AppContext& ctx, WebServices& web, ScriptsUpgradeRun upgradeRun)
    : ctx_(ctx), web_(web), upgradeRun_(std::move(upgradeRun)) {}

ScriptsPresence::~ScriptsPresence() {
    // Deleting the timer also drops its connection, whose lambda holds this object. A null pointer
    // is fine here.
    delete scriptsPollTimer_;
}

QString ScriptsPresence::folder() const {
    const QString path = ctx_.locations().scripts();
    // Each query creates the folder if needed, so callers can build paths in it directly.
    QDir().mkpath(path);
    return path;
}

bool ScriptsPresence::scriptsInstalled() const {
    // The installer writes the version file last, so its presence stands for a finished install,
    // even if that was an older one.
    return QFileInfo::exists(folder() + QLatin1Char('/') + ScriptsPackage::kVersionFile);
}

std::optional<QString> ScriptsPresence::scriptsVersion() const {
    QFile file(folder() + QLatin1Char('/') + ScriptsPackage::kVersionFile);
    // No value means the file cannot be read; an empty file gives an empty text instead.
    // compareVersions() depends on the difference.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString text = QString::fromUtf8(file.read(4096));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}

bool ScriptsPresence::isFFProbeInstalled() const {
    // A link whose tool is gone counts as absent.
    return QFileInfo::exists(folder() + QStringLiteral("/ffprobe"));
}

void ScriptsPresence::checkForScripts() {
    const bool present = isFFProbeInstalled();
    core::Settings& settings = ctx_.settings();
    const auto& key = core::keys::HasInstalledScripts0004;
    // The setting follows ffprobe, not the version file, and is saved only when it changes.
    if (settings.get(key) == present)
        return;
    settings.set(key, present);
    settings.saveDef();
}

QString ScriptsPresence::scriptsPageText() const {
    return ctx_.launch().webServiceHost + QStringLiteral("/ds");
}

void ScriptsPresence::showInstalled() {
    if (view_)
        view_->showScriptsInstalled();
}

void ScriptsPresence::showNotInstalled() {
    const QString page = scriptsPageText();
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Quiven scripts are not installed. Please visit %@ to install them..."), page);
    if (view_)
        view_->showScriptsMissing(kInstallerTip, kInstallButtonTip,
                                  QStringLiteral("Please install the Quiven Scripts to enable this. ") +
                                      page);
}

// Runs at each tick of the poll timer as well. While the scripts are missing it only repeats the
// message and leaves the timer running; once they are there it stops the timer and goes on to the
// version.
void ScriptsPresence::checkScripts() {
    if (!scriptsInstalled()) {
        showNotInstalled();
        return;
    }
    showInstalled();
    if (scriptsPollTimer_) {
        scriptsPollTimer_->stop();
        // This may be running inside the timer's own timeout signal, so the timer must outlive the
        // call. Clearing the pointer lets polling() answer false and a later failed install start
        // a new timer.
        scriptsPollTimer_->deleteLater();
        scriptsPollTimer_ = nullptr;
    }
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Checking Script versions..."));
    // The web services outlive this work: they wait for "dwnld" when they go.
    ctx_.queues().dwnld().async([this, &web = web_, alive = std::weak_ptr<int>(alive_)] {
        std::optional<QString> reply = web.fetchMarked(web.versionFileQuery(), QStringLiteral("Scripts Version"));
        platform::mainAsync([this, reply = std::move(reply), alive] {
            if (alive.lock())
                compareVersions(reply);
        });
    });
}

void ScriptsPresence::compareVersions(const std::optional<QString>& reply) {
    // Without a reply nothing is known about the version, so the user is not bothered.
    if (!reply)
        return;
    const QVariantMap version = WebServices::dictionaryOf(*reply);
    const QString key = QStringLiteral("Scripts Version");
    const std::optional<QString> installed = scriptsVersion();
    // The texts are compared for equality, not order: "1.10" and "1.1" differ, and an installed
    // version newer than the served one counts as different too.
    if (version.contains(key) && installed && version.value(key).toString() == *installed)
        return;
    if (offerScriptsUpgrade_) {
        // Without a readable version, or with a leading number of 1 or less, nothing is offered.
        // The flag stays on, so a later check can still make the offer.
        if (!installed || core::leadingInteger(*installed) <= 1)
            return;
        // Off before the alert: the modal alert turns the event loop, and a check meanwhile
        // must not offer again.
        offerScriptsUpgrade_ = false;
        if (core::UiPort* ui = ctx_.ui()) {
            core::Alert alert;
            alert.message = QStringLiteral("New Quiven Scripts Available");
            alert.informativeText =
                QStringLiteral("A new version of the Quiven Scrips are available.\nWopuld you like to upgrade?");
            alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
            // Answers are button positions: 0 is "Yes" and 1 is "No", so closing the alert
            // declines the upgrade.
            alert.closedAnswer = 1;
            alert.icon = core::AlertIcon::Informational;
            if (ui->runAlert(alert) == 0)
                upgradeScriptsScript();
        }
        return;
    }
    // Reached only with the offer flag off: a later check that still finds a difference sends a
    // notification instead of asking again.
    const QString title = QStringLiteral("Quiven Scripts are out of date");
    const QString body = QStringLiteral("The version of the Quiven scripts and tools you are using is out of "
                                        "date.\nPlease visit ") +
                         scriptsPageText() + QStringLiteral(" to install updated versions.");
    if (core::UiPort* ui = ctx_.ui())
        ui->notifyUrgent(title, body);
}

void ScriptsPresence::upgradeScriptsScript() {
    // The path is fetched now and captured by value, so the work does not touch this object and
    // the runner is free to choose when to run it.
    const QString path = folder();
    const auto upgrade = [path] {
        const ScriptsPackage::Outcome outcome = ScriptsPackage::install(path);
        if (outcome.ok)
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Upgraded the scripts in %@ to version %@"),
                  path, ScriptsPackage::version());
        else
            logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Script execution failed with error: %@"),
                  outcome.error);
    };
    // Without a runner the upgrade happens here, before the call returns. Its result goes to the
    // log only.
    if (upgradeRun_)
        upgradeRun_(upgrade);
    else
        upgrade();
}

bool ScriptsPresence::polling() const {
    return scriptsPollTimer_ && scriptsPollTimer_->isActive();
}

void ScriptsPresence::tellInstallFailed(const QString& error) {
    logTo(LogChannel::General, LogLevel::Error, QStringLiteral("The scripts could not be installed: %@"), error);
    if (core::UiPort* ui = ctx_.ui()) {
        core::Alert alert;
        alert.message = QStringLiteral("Please install scripts");
        alert.informativeText = error;
        alert.buttons = {QStringLiteral("Continue")};
        ui->runAlert(alert);
    }
}

void ScriptsPresence::installFromButton() {
    const ScriptsPackage::Outcome outcome = ScriptsPackage::install(folder());
    // Called whatever the outcome: after a failed install over an older one the version file is
    // still there, and the view goes on showing the scripts as installed.
    checkScripts();
    if (outcome.ok)
        return;
    tellInstallFailed(outcome.error);
    // The folder is watched until the scripts appear, however they get there.
    if (!scriptsPollTimer_) {
        // Tested after the alert, since the event loop turns while it is open and another press
        // may already have started a timer. The timer has no parent; checkScripts() or the
        // destructor deletes it.
        scriptsPollTimer_ = new QTimer;
        scriptsPollTimer_->setInterval(pollIntervalMs_);
        QObject::connect(scriptsPollTimer_, &QTimer::timeout, [this] { checkScripts(); });
        scriptsPollTimer_->start();
    }
}

void ScriptsPresence::installScripts() {
    if (scriptsInstalled())
        return;
    core::UiPort* ui = ctx_.ui();
    if (ui) {
        core::Alert alert;
        alert.message = QStringLiteral("Your DAP needs one more component");
        alert.buttons = {QStringLiteral("Continue")};
        alert.informativeText = QStringLiteral(
            "IMPORTANT: If you have an Android Based Digital Audio Player that uses Android File Transfer, you "
            "need to drag the Android File Transfer app to the trash now so it does not take control of your DAP "
            "and prevent Quiven from seeing it...\n\nQuiven uses a special connector to enable syncing to your "
            "Android based Digital Audio Player. It also has additional components for sending Emails when a sync "
            "is done and to impliment some other special functions like turning off search indexing on DAP "
            "drives.");
        // The alert has a single button and its answer is not used: the install follows however it
        // is closed.
        ui->runAlert(alert);
    }
    const ScriptsPackage::Outcome outcome = ScriptsPackage::install(folder());
    if (outcome.ok) {
        checkScripts();
        return;
    }
    // Unlike installFromButton(), a failure here starts no polling.
    tellInstallFailed(outcome.error);
}

void ScriptsPresence::setManualExport(bool on) {
    ctx_.settings().set(core::keys::ManualExport, on);
    // Sent after the new value is set, so whoever reacts to it reads the new one.
    ctx_.settings().notifyValueChanged(core::keys::ManualExport);
    ctx_.settings().saveDef();
}

} // namespace app
