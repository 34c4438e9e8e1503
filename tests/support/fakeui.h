#pragma once
// A scripted stand-in for the interface: records every call and answers alerts from a script.

#include "core/uiport.h"
#include "support/qtprint.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

class FakeUi : public core::UiPort, public core::LogWindowPort, public core::SettingsWindowPort {
public:
    // A script entry for an alert that ends without a press (its window closed, a quit): the
    // alert answers its answerWhenClosed().
    static constexpr int closed = -1;

    // Answers for the next alerts, in order; when the script runs dry the first button is pressed.
    void scriptAlertAnswers(std::initializer_list<int> answers);

    // What the user "types" into the text fields of the next alerts that have one, in order;
    // when the script runs dry the field keeps the text it was filled in with.
    void scriptTextFieldAnswers(std::initializer_list<QString> texts);

    // What the next change previews answer as they open, in order; Wait (and a dry script) leaves
    // a preview open until the test answers it or the preview is closed.
    enum class PreviewAnswer { Continue, Stop, Close, Wait };
    void scriptPreviewAnswers(std::initializer_list<PreviewAnswer> answers);

    int runAlert(const core::Alert& alert) override;
    int runAlertWithTextField(const core::Alert& alert, QString& text) override;
    void notify(const QString& title, const QString& body) override;
    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override;
    void closeChangePreview(const core::ChangePreview* preview) override;
    void addLogEntry(const QString& line) override;
    void setClipboardText(const QString& text) override;
    bool openUrlInBrowser(const QUrl& url) override;
    quint64 beginSheet(const core::Alert& alert, std::function<void(int)> pressed) override;
    void endSheet(quint64 handle) override;
    void bringMainWindowToFront() override;
    void orderMainWindowOut() override;

    // Runs on the main thread inside every alert before it is answered, as the user looking at
    // it; a hook may turn the event loop meanwhile, as a modal alert does.
    void setAlertHook(std::function<void(const core::Alert&)> hook);
    // Runs on the main thread when a sheet goes up.
    void setSheetHook(std::function<void(const core::Alert&)> hook);

    struct Sheet {
        quint64 handle = 0;
        core::Alert alert;
        bool open = true;
        int pressed = -1; // the button the user pressed; -1 while open or when the program ended it
    };
    QList<Sheet> sheets() const;
    // Presses a button of the open sheet as the user would (main thread); false when none is open.
    bool pressSheetButton(int button);
    // "front" and "out", in order.
    QStringList windowCalls() const;

    QString chooseFolder(const core::OpenPanel& panel) override;
    bool optionKeyHeld() override;

    // Paths the next open panels answer, in order ("" = cancelled); when the script runs dry a
    // panel is cancelled.
    void scriptFolderAnswers(std::initializer_list<QString> paths);
    void setOptionKeyHeld(bool held);
    QList<core::OpenPanel> panels() const;

    QList<core::Alert> alerts() const;
    QStringList logLines() const;
    QStringList notifications() const;
    // Every preview opened, in order, and the one open now (nullptr when none).
    QList<std::shared_ptr<core::ChangePreview>> previews() const;
    std::shared_ptr<core::ChangePreview> openPreview() const;
    int previewCloses() const;
    QString clipboardText() const;
    // Every address handed to the browser, encoded, in order.
    QStringList openedUrls() const;

    // Hints: every one shown, in order, with its follow-up for the test to run as the user would.
    struct Hint {
        core::HintAnchor anchor;
        QString text, button;
        std::function<void()> followUp;
        bool open = true;
    };
    bool popOver(core::HintAnchor anchor, const QString& text, const QString& buttonTitle,
                 std::function<void()> followUp) override;
    QList<Hint> hints() const;
    // The button of an open hint: closes it, then runs its follow-up. False when it is not open
    // or has no button.
    bool pressHintButton(qsizetype index);
    // A click outside an open hint: closes it, runs nothing.
    bool dismissHint(qsizetype index);
    // false: hints are not shown (the anchor's window hidden), popOver answers false.
    void setHintsShown(bool shown);

    void showAdditionalFolder(const QString& path) override;
    // Every additional folder shown in the settings window, in order.
    QStringList additionalFolders() const;
    // The settings window's typed calls, each recorded in order as "call value" ("libraryName
    // Default Music Library", "sortOrderEnabled false", "cardInternalName 2 /storage/sd1").
    void setSelectedLibraryName(const QString& name) override;
    void setSortOrderEnabled(bool enabled) override;
    void showCardInternalName(int side, const QString& name) override;
    QStringList settingsCalls() const;
    // The settings window's typed calls: the tabs it was switched to, in order; the items its
    // known-player pop-up was last given; how often that pop-up was put back on its prompt.
    void showSettingsTab(core::SettingsTab tab) override;
    void setPlayerMenu(const QStringList& titles) override;
    void resetPlayerMenu() override;
    QList<core::SettingsTab> settingsTabs() const;
    QStringList playerMenu() const;
    int playerMenuResets() const;
    // Hears each of the settings window's typed calls as it is made (those above and the ones
    // recorded in settingsCalls(): "settingsTab=General", "playerMenu=<n items>",
    // "sortOrderEnabled false"...), on the calling thread and outside the fake's lock: for a test
    // that keeps one ordered record of these among its other events. Empty: none.
    void setCallTap(std::function<void(const QString& call)> tap);
    void setLibraryChoiceEnabled(bool enabled) override;
    // Whether the library choice takes clicks, as last set; unset while never set.
    std::optional<bool> libraryChoiceEnabled() const;

private:
    void recordSettingsCall(const QString& call);
    void tell(const QString& call);
    QList<Hint> hints_;
    bool hintsShown_ = true;
    mutable QMutex mutex_;
    std::deque<int> answers_;
    std::deque<QString> folderAnswers_;
    QList<core::OpenPanel> panels_;
    bool optionKeyHeld_ = false;
    std::deque<QString> fieldAnswers_;
    std::deque<PreviewAnswer> previewAnswers_;
    QList<std::shared_ptr<core::ChangePreview>> previews_;
    std::shared_ptr<core::ChangePreview> openPreview_;
    int previewCloses_ = 0;
    QList<core::Alert> alerts_;
    QStringList logLines_, notifications_, openedUrls_;
    QString clipboard_;
    std::function<void(const core::Alert&)> alertHook_, sheetHook_;
    QList<Sheet> sheets_;
    QList<std::function<void(int)>> sheetPressed_;
    QStringList windowCalls_;
    QStringList settingsCalls_;
    QList<core::SettingsTab> settingsTabs_;
    QStringList playerMenu_;
    int playerMenuResets_ = 0;
    std::function<void(const QString&)> callTap_;
    quint64 nextSheet_ = 1;
    QStringList additionalFolders_;
    std::optional<bool> libraryChoiceEnabled_;
};

} // namespace testsupport
