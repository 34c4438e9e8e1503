#include "flowfixture.h"

#include "app/tutorial/tutorialscenes.h"

#include <algorithm>

namespace tutorialtest {

void VirtualClock::singleShot(int milliseconds, std::function<void()> work) {
    items_.push_back({now_ + milliseconds, seq_++, std::move(work)});
}

bool VirtualClock::runNext() {
    if (items_.empty())
        return false;
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    Item item = std::move(*next);
    items_.erase(next);
    now_ = item.due;
    item.work();
    return true;
}

void VirtualClock::runAll() {
    while (runNext()) {
    }
}

QStringList RecordingView::tags() const {
    QStringList out;
    for (const ShownAt& s : shown)
        out << s.scene.stepTag;
    return out;
}

void RecordingOwner::record(const VirtualClock& clock, const QString& what) {
    QMutexLocker lock(&mutex_);
    log << what;
    at << clock.now();
}

app::TutorialOwner RecordingOwner::make(const VirtualClock& clock) {
    app::TutorialOwner o;
    auto rec = [this, &clock](const char* name) {
        return [this, &clock, name] { record(clock, QString::fromLatin1(name)); };
    };
    o.prepareInstallScripts = rec("prepareInstallScripts");
    o.setManualExport = [this, &clock](bool on) {
        record(clock, on ? QStringLiteral("setManualExport:YES") : QStringLiteral("setManualExport:NO"));
    };
    o.scriptsInstallerButtonPressed = rec("scriptsInstallerButtonPressed");
    o.sendTelemetry = [this, &clock](const QString& listing, bool force) {
        record(clock, QStringLiteral("sendTelemetry:%1:%2").arg(listing, force ? "YES" : "NO"));
    };
    o.initialSetup = rec("initialSetup");
    o.saveDef = rec("saveDef");
    o.dapName = [this] { return dapName; };
    o.dapType = [this] { return dapType; };
    o.setSriptCharacters = [this, &clock] {
        record(clock, QStringLiteral("setSriptCharacters"));
        if (settings)
            settings->setSriptCharacters();
    };
    o.isNativeAccess = [this] { return native; };
    o.nativeLibraryOpen = [this] { return nativeOpen; };
    o.getLibraryLocation = rec("getLibraryLocation");
    o.openNativeLibrary = [this, &clock](bool fresh) {
        record(clock, fresh ? QStringLiteral("openNativeLibrary:YES") : QStringLiteral("openNativeLibrary:NO"));
    };
    o.isAndroid = [this] { return android; };
    o.androidStorage1 = [this] { return storage1; };
    o.androidStorage2 = [this] { return storage2; };
    o.getMTPDeviceName = [this, &clock] {
        record(clock, QStringLiteral("getMTPDeviceName"));
        return deviceName;
    };
    o.ForceReadStoragesRawWithSetDevices = rec("ForceReadStoragesRawWithSetDevices");
    o.getStoragesRaw = [this, &clock] {
        record(clock, QStringLiteral("getStoragesRaw"));
        return storagesRaw;
    };
    o.getMTPStorages = rec("getMTPStorages");
    o.downloadDapList = rec("downloadDapList");
    o.selectDapPopupButtonChanged = rec("selectDapPopupButtonChanged");
    o.selectFirstDriveName = rec("selectFirstDriveName");
    o.selectSecondDriveName = rec("selectSecondDriveName");
    o.calculateAllSizes = rec("calculateAllSizes");
    o.outOfTutorialShow = rec("outOfTutorialShow");
    o.card1SelectPrompt = [this] { return prompt1; };
    o.card2SelectPrompt = [this] { return prompt2; };
    o.AFTIsRunning = [this] {
        if (aftAnswers.empty())
            return aftDefault;
        const bool a = aftAnswers.front();
        aftAnswers.pop_front();
        return a;
    };
    o.openUrl = [this, &clock](const QString& address) { record(clock, QStringLiteral("openUrl:") + address); };
    o.openActivityMonitor = rec("openActivityMonitor");
    o.wizardAndroid = rec("wizardAndroid");
    o.setTutorialStage = [this, &clock](int stage) { record(clock, QStringLiteral("setTutorialStage:%1").arg(stage)); };
    return o;
}

void Flow::open() {
    app::TutorialOwner o = owner.make(clock);
    o.tutorialEnded = [this] {
        ++ends;
        owner.log << QStringLiteral("tutorialEnded");
        owner.at << clock.now();
        controller.reset();
    };
    controller = std::make_unique<app::TutorialController>(*tc.ctx, state, std::move(o), &clock);
    controller->setView(&view);
    controller->awakeFromNib();
    controller->windowDidLoad();
    clock.runAll();
}

void Flow::click(app::TutorialController::Button button) {
    using B = app::TutorialController::Button;
    switch (button) {
    case B::Left:
        controller->leftButtonClicked();
        break;
    case B::Middle:
        controller->middleButtonClicked();
        break;
    case B::Right:
        controller->rightButtonClicked();
        break;
    }
    clock.runAll();
}

void Flow::walk(const Script& script) {
    // Each pass clicks the scene on screen; the flow ends when the controller lets go. A bound
    // keeps a flow that never ends from looping.
    for (int i = 0; controller && i < 100; ++i) {
        const QString tag = controller->currentStepTag();
        click(script.value(tag, app::TutorialController::Button::Right));
    }
}

void Flow::startAtPlayerScenes() {
    const QStringList all = app::TutorialScenes::flattened(QStringLiteral("example.test"));
    state.tutorialScenes = all.mid(18 * app::TutorialScenes::fieldsPerScene);
}

} // namespace tutorialtest
