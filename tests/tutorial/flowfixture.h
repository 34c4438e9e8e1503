#pragma once
// A virtual clock, a view and an owner that record what the tutorial's flow does, and a harness
// that walks the flow with scripted clicks.

#include "app/tutorial/tutorialcontroller.h"
#include "support/testhome.h"

#include <QMap>
#include <QMutex>

#include <deque>
#include <functional>
#include <vector>

namespace tutorialtest {

class VirtualClock : public app::TutorialScheduler {
public:
    void singleShot(int milliseconds, std::function<void()> work) override;
    // Runs the earliest pending work, moving the clock to its time; false when none is pending.
    bool runNext();
    // Runs everything pending, also what that schedules.
    void runAll();
    qint64 now() const { return now_; }
    bool idle() const { return items_.empty(); }

private:
    struct Item {
        qint64 due;
        quint64 seq;
        std::function<void()> work;
    };
    qint64 now_ = 0;
    quint64 seq_ = 0;
    std::vector<Item> items_;
};

struct ShownAt {
    app::TutorialSceneShown scene;
    qint64 ms;
};

class RecordingView : public app::TutorialView {
public:
    explicit RecordingView(const VirtualClock& clock) : clock_(clock) {}
    void showScene(const app::TutorialSceneShown& scene) override { shown.push_back({scene, clock_.now()}); }
    void hideButtons() override { ++hides; }
    void centreAndActivate() override { calls << QStringLiteral("centre"); }
    void makeKeyAndFront() override { calls << QStringLiteral("front"); }
    void frontAndCenter() override { calls << QStringLiteral("frontAndCenter"); }
    void minimise() override { calls << QStringLiteral("minimise"); }
    void closeWindow() override { calls << QStringLiteral("close"); }

    QStringList tags() const;
    std::vector<ShownAt> shown;
    QStringList calls;
    int hides = 0;

private:
    const VirtualClock& clock_;
};

// The owner's answers, and a log of every action it was asked for, in order, at the clock's time.
class RecordingOwner : public app::TutorialOwner {
public:
    explicit RecordingOwner(const VirtualClock& clock) : clock_(clock) {}

    void prepareInstallScripts() override { record(QStringLiteral("prepareInstallScripts")); }
    void setManualExport(bool on) override {
        record(on ? QStringLiteral("setManualExport:YES") : QStringLiteral("setManualExport:NO"));
    }
    void scriptsInstallerButtonPressed() override { record(QStringLiteral("scriptsInstallerButtonPressed")); }
    void sendTelemetry(const QString& listing, bool force) override {
        record(QStringLiteral("sendTelemetry:%1:%2").arg(listing, force ? "YES" : "NO"));
    }
    void initialSetup() override { record(QStringLiteral("initialSetup")); }
    void saveDef() override { record(QStringLiteral("saveDef")); }
    QString dapName() override { return dapNameAnswer; }
    QString dapType() override { return dapTypeAnswer; }
    void setSriptCharacters() override;
    bool isNativeAccess() override { return native; }
    bool nativeLibraryOpen() override { return nativeOpen; }
    void getLibraryLocation() override { record(QStringLiteral("getLibraryLocation")); }
    void openNativeLibrary(bool fresh) override {
        record(fresh ? QStringLiteral("openNativeLibrary:YES") : QStringLiteral("openNativeLibrary:NO"));
    }
    bool isAndroid() override { return android; }
    QString androidStorage1() override { return storage1; }
    QString androidStorage2() override { return storage2; }
    QString getMTPDeviceName() override {
        record(QStringLiteral("getMTPDeviceName"));
        return deviceName;
    }
    void ForceReadStoragesRawWithSetDevices() override {
        record(QStringLiteral("ForceReadStoragesRawWithSetDevices"));
    }
    QString getStoragesRaw() override {
        record(QStringLiteral("getStoragesRaw"));
        return storagesRaw;
    }
    void getMTPStorages() override { record(QStringLiteral("getMTPStorages")); }
    void downloadDapList() override { record(QStringLiteral("downloadDapList")); }
    void selectDapPopupButtonChanged() override { record(QStringLiteral("selectDapPopupButtonChanged")); }
    void selectFirstDriveName() override { record(QStringLiteral("selectFirstDriveName")); }
    void selectSecondDriveName() override { record(QStringLiteral("selectSecondDriveName")); }
    void calculateAllSizes() override { record(QStringLiteral("calculateAllSizes")); }
    void outOfTutorialShow() override { record(QStringLiteral("outOfTutorialShow")); }
    QString card1SelectPrompt() override { return prompt1; }
    QString card2SelectPrompt() override { return prompt2; }
    bool AFTIsRunning() override;
    void openUrl(const QString& address) override { record(QStringLiteral("openUrl:") + address); }
    void openActivityMonitor() override { record(QStringLiteral("openActivityMonitor")); }
    void wizardAndroid() override { record(QStringLiteral("wizardAndroid")); }
    void setTutorialStage(int stage) override { record(QStringLiteral("setTutorialStage:%1").arg(stage)); }
    void offMainThread(std::function<void()> work, std::function<void()> done) override;
    void tutorialEnded() override {
        if (ended)
            ended();
    }

    void record(const QString& what);

    bool native = false;
    bool nativeOpen = false;
    QString dapNameAnswer = QStringLiteral("Unknown"), dapTypeAnswer = QStringLiteral("Unknown");
    QString prompt1 = QStringLiteral("none"), prompt2 = QStringLiteral("none");
    bool android = false;
    QString storage1, storage2;
    QString deviceName, storagesRaw;
    // Answers of AFTIsRunning, in order; when it runs dry, aftDefault.
    std::deque<bool> aftAnswers;
    bool aftDefault = false;
    // When set, "Yes" to stripping changes these settings as the application's owner does.
    core::Settings* settings = nullptr;
    // When set, the work away from the main thread is handed to it; otherwise it runs in place.
    std::function<void(std::function<void()> work, std::function<void()> done)> away;
    // What the test does when the controller hands back (it lets go of the controller).
    std::function<void()> ended;

    QStringList log;
    // Times of the actions (virtual clock), parallel to log.
    QList<qint64> at;

private:
    const VirtualClock& clock_;
    QMutex mutex_;
};

// One tutorial on a test context: state, clock, view, owner and controller.
struct Flow {
    testsupport::TestContext tc;
    app::TutorialState state;
    VirtualClock clock;
    RecordingView view{clock};
    RecordingOwner owner{clock};
    std::unique_ptr<app::TutorialController> controller;
    int ends = 0;

    // Builds the controller (again, after an end), opens it and runs until the first button scene.
    void open();
    // Clicks through: each shown scene with a button gets the click the script names for its tag
    // (the right button when it names none), until the tutorial ends.
    using Script = QMap<QString, app::TutorialController::Button>;
    void walk(const Script& script = {});
    void click(app::TutorialController::Button button);
    // The scenes 19 to 24 only, for the tests of the player scenes.
    void startAtPlayerScenes();
};

} // namespace tutorialtest
