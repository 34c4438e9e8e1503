#pragma once
// Whether the user's scripts and tools are installed ("version.txt" in the scripts folder is the
// sign, its text the version), what the settings window enables accordingly, the installation
// from the install buttons with a poll of the folder while the user sets it up by hand after a
// failure, the comparison with the service's "Scripts Version" and the upgrade offer, and the
// flag that tells the library scan whether "ffprobe" is there.

#include "core/appcontext.h"
#include "services/webservices.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app {

// The settings window's controls that follow the scripts, as the presence shows them.
class ScriptsView {
public:
    virtual ~ScriptsView() = default;
    // The scripts are there: both install buttons hidden and off, the e-mail address field on and
    // shown in place of the e-mail install button, the transcoding controls and the manual export on.
    virtual void showScriptsInstalled() = 0;
    // They are not: the installer button shown and on; each install button with its tip; the
    // manual export and the e-mail address off with `needsScripts` as their tip, the transcoding
    // box and rate field with it as theirs; the e-mail install button in place of the address.
    virtual void showScriptsMissing(const QString& installerTip, const QString& installButtonTip,
                                    const QString& needsScripts) = 0;
};

// Runs the upgrade under the user scripts' busy flag; answers false (nothing run) while another
// run holds it.
using ScriptsUpgradeRun = std::function<bool(const std::function<void()>& upgrade)>;

class ScriptsPresence {
public:
    static constexpr int kPollIntervalMs = 5000;

    // Without upgradeRun, the upgrade runs at once.
    ScriptsPresence(core::AppContext& ctx, WebServices& web, ScriptsUpgradeRun upgradeRun = {});
    ~ScriptsPresence();
    ScriptsPresence(const ScriptsPresence&) = delete;
    ScriptsPresence& operator=(const ScriptsPresence&) = delete;

    // The scripts folder, created when missing.
    QString folder() const;
    bool scriptsInstalled() const;
    // The text of "version.txt" without its line ends; none when it cannot be read.
    std::optional<QString> scriptsVersion() const;
    bool isFFProbeInstalled() const;
    // Notes in `hasInstalledScripts0004` whether "ffprobe" is there, saving only on a change.
    // Any thread (the start of a sync).
    void checkForScripts();

    // Main thread: adapts the settings window, and with the scripts there compares the installed
    // version with the service's, which is fetched on "dwnld" (a silent service holds nothing up).
    void checkScripts();

    // The install buttons (and the tutorial): install, then check; a failure shows its reason
    // and polls the folder until the scripts are there.
    void emailInstallButtonClicked() { installFromButton(); }
    void scriptsInstallerButtonPressed() { installFromButton(); }
    // A player profile that needs the scripts: tells why, installs; tells the reason of a failure.
    void installScripts();
    void installScriptsIfNotInstalled() { installScripts(); }
    void prepareInstallScripts() { folder(); }
    void setManualExport(bool on);

    // The upgrade offered by the check: the shipped package installed again, under the busy flag.
    void upgradeScriptsScript();

    // The settings window attaches itself; without one nothing is shown.
    void setView(ScriptsView* view) { view_ = view; }
    ScriptsView* view() const { return view_; }

    bool polling() const;
    bool offerScriptsUpgrade() const { return offerScriptsUpgrade_; }
    void setPollInterval(int ms) { pollIntervalMs_ = ms; }

    // The scripts page as the texts name it: the service's host and "/ds".
    QString scriptsPageText() const;

private:
    void installFromButton();
    // The reason, logged and shown in "Please install scripts".
    void tellInstallFailed(const QString& error);
    void showInstalled();
    void showNotInstalled();
    void compareVersions(const std::optional<QString>& reply);

    core::AppContext& ctx_;
    WebServices& web_;
    ScriptsUpgradeRun upgradeRun_;
    ScriptsView* view_ = nullptr;
    bool offerScriptsUpgrade_ = true;
    int pollIntervalMs_ = kPollIntervalMs;
    QTimer* scriptsPollTimer_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
