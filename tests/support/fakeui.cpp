/*
 * Plays the user's part from scripts: each script call appends to a queue, and alerts, text
 * fields, folder panels and previews take their answers from its front. Calls are recorded in
 * lists that the getters return as copies, so a test may read them while another thread adds more.
 * One mutex guards this state. Hooks, button callbacks, follow-ups and the call tap are copied out
 * under it and run after it is released, because QMutex is not recursive and they may call back
 * into this object.
 */
#include "support/fakeui.h"

namespace testsupport {

void FakeUi::scriptAlertAnswers(std::initializer_list<int> answers) {
    QMutexLocker lock(&mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

// The hook runs before the alert is recorded or answered. It can therefore still script the answer
// to this very alert, and an alert raised inside the hook is recorded first and takes its answer
// first.
int FakeUi::runAlert(const core::Alert& alert) {
    std::function<void(const core::Alert&)> hook;
    {
        QMutexLocker lock(&mutex_);
        hook = alertHook_;
    }
    if (hook)
        hook(alert);
    QMutexLocker lock(&mutex_);
    alerts_.append(alert);
    if (answers_.empty())
        return 0;
    const int a = answers_.front();
    answers_.pop_front();
    // With the script {1, closed}, the first alert returns 1, the second its own
    // answerWhenClosed(), and a third 0.
    return a == closed ? alert.answerWhenClosed() : a;
}

void FakeUi::scriptTextFieldAnswers(std::initializer_list<QString> texts) {
    QMutexLocker lock(&mutex_);
    fieldAnswers_.insert(fieldAnswers_.end(), texts.begin(), texts.end());
}

int FakeUi::runAlertWithTextField(const core::Alert& alert, QString& text) {
    {
        QMutexLocker lock(&mutex_);
        // The caller's text is overwritten in any case: with the field's preset, or with an empty
        // string if the alert has no field. Such an alert leaves the scripted texts for a later
        // one.
        text = alert.textField.value_or(QString());
        if (alert.textField && !fieldAnswers_.empty()) {
            text = fieldAnswers_.front();
            fieldAnswers_.pop_front();
        }
    }
    // runAlert takes the same mutex, so the lock above must have ended by here.
    return runAlert(alert);
}

void FakeUi::notify(const QString& title, const QString& body) {
    QMutexLocker lock(&mutex_);
    notifications_.append(title + QStringLiteral(" | ") + body);
}

void FakeUi::scriptPreviewAnswers(std::initializer_list<PreviewAnswer> answers) {
    QMutexLocker lock(&mutex_);
    previewAnswers_.insert(previewAnswers_.end(), answers.begin(), answers.end());
}

void FakeUi::openChangePreview(std::shared_ptr<core::ChangePreview> preview) {
    PreviewAnswer answer = PreviewAnswer::Wait;
    {
        QMutexLocker lock(&mutex_);
        // Recorded and made current before any answer is given, so code called back by the answer
        // already finds it in previews() and openPreview().
        previews_.append(preview);
        openPreview_ = preview;
        if (!previewAnswers_.empty()) {
            answer = previewAnswers_.front();
            previewAnswers_.pop_front();
        }
    }
    if (answer == PreviewAnswer::Wait)
        return;
    // As a window would: answer, then close itself. Outside the lock, as the answer may call back.
    preview->answer(answer == PreviewAnswer::Continue ? core::ChangePreview::Answer::Continue
                    : answer == PreviewAnswer::Stop   ? core::ChangePreview::Answer::Stop
                                                      : core::ChangePreview::Answer::Closed);
    QMutexLocker lock(&mutex_);
    // The answer may have closed this preview or opened another meanwhile; the check keeps a newer
    // one from being cleared.
    if (openPreview_ == preview)
        openPreview_.reset();
}

void FakeUi::closeChangePreview(const core::ChangePreview* preview) {
    QMutexLocker lock(&mutex_);
    // Counts every call, also one for a preview that is no longer the open one.
    ++previewCloses_;
    if (openPreview_.get() == preview)
        openPreview_.reset();
}

QList<std::shared_ptr<core::ChangePreview>> FakeUi::previews() const {
    QMutexLocker lock(&mutex_);
    return previews_;
}

std::shared_ptr<core::ChangePreview> FakeUi::openPreview() const {
    QMutexLocker lock(&mutex_);
    return openPreview_;
}

int FakeUi::previewCloses() const {
    QMutexLocker lock(&mutex_);
    return previewCloses_;
}

void FakeUi::addLogEntry(const QString& line) {
    QMutexLocker lock(&mutex_);
    logLines_.append(line);
}

void FakeUi::setClipboardText(const QString& text) {
    QMutexLocker lock(&mutex_);
    clipboard_ = text;
}

bool FakeUi::openUrlInBrowser(const QUrl& url) {
    QMutexLocker lock(&mutex_);
    // Stored percent-encoded, so a space in a path is recorded as %20.
    openedUrls_.append(QString::fromUtf8(url.toEncoded()));
    return true;
}

quint64 FakeUi::beginSheet(const core::Alert& alert, std::function<void(int)> pressed) {
    std::function<void(const core::Alert&)> hook;
    quint64 handle = 0;
    {
        QMutexLocker lock(&mutex_);
        // Handles count up from 1, so 0 is not given to a sheet.
        handle = nextSheet_++;
        sheets_.append({handle, alert, true, -1});
        // Runs parallel to sheets_: entry i is the callback of sheet i. Both lists only grow, and
        // must be appended to together under one lock, as pressSheetButton pairs them by index.
        sheetPressed_.append(std::move(pressed));
        hook = sheetHook_;
    }
    // The handle is not yet returned here. A hook that presses a button runs the sheet's callback
    // before beginSheet's caller knows the handle.
    if (hook)
        hook(alert);
    return handle;
}

// Ends the sheet without running its callback and leaves pressed at its earlier value. An unknown
// handle changes nothing.
void FakeUi::endSheet(quint64 handle) {
    QMutexLocker lock(&mutex_);
    for (Sheet& sheet : sheets_)
        if (sheet.handle == handle)
            sheet.open = false;
}

bool FakeUi::pressSheetButton(int button) {
    std::function<void(int)> pressed;
    {
        QMutexLocker lock(&mutex_);
        // With several sheets open, the one opened first is pressed.
        for (qsizetype i = 0; i < sheets_.size(); ++i) {
            if (sheets_[i].open) {
                // Marked closed before the callback runs, so a callback that presses again reaches
                // the next open sheet, not this one.
                sheets_[i].open = false;
                sheets_[i].pressed = button;
                pressed = sheetPressed_.at(i);
                break;
            }
        }
    }
    if (!pressed)
        return false;
    pressed(button);
    return true;
}

void FakeUi::bringMainWindowToFront() {
    QMutexLocker lock(&mutex_);
    windowCalls_.append(QStringLiteral("front"));
}

void FakeUi::orderMainWindowOut() {
    QMutexLocker lock(&mutex_);
    windowCalls_.append(QStringLiteral("out"));
}

void FakeUi::setSelectedLibraryName(const QString& name) {
    recordSettingsCall(QStringLiteral("libraryName ") + name);
}

void FakeUi::setSortOrderEnabled(bool enabled) {
    recordSettingsCall(enabled ? QStringLiteral("sortOrderEnabled true")
                               : QStringLiteral("sortOrderEnabled false"));
}

void FakeUi::showCardInternalName(int side, const QString& name) {
    // The name goes in last, so a "%1" inside it is kept as text.
    recordSettingsCall(QStringLiteral("cardInternalName %1 %2").arg(side).arg(name));
}

// Recorded before the tap hears it, so a tap that reads settingsCalls() finds this call as the
// last entry.
void FakeUi::recordSettingsCall(const QString& call) {
    {
        QMutexLocker lock(&mutex_);
        settingsCalls_.append(call);
    }
    tell(call);
}

QStringList FakeUi::settingsCalls() const {
    QMutexLocker lock(&mutex_);
    return settingsCalls_;
}

// An empty function removes the hook. An alert that has already copied the old hook still runs it.
void FakeUi::setAlertHook(std::function<void(const core::Alert&)> hook) {
    QMutexLocker lock(&mutex_);
    alertHook_ = std::move(hook);
}

void FakeUi::setSheetHook(std::function<void(const core::Alert&)> hook) {
    QMutexLocker lock(&mutex_);
    sheetHook_ = std::move(hook);
}

QList<FakeUi::Sheet> FakeUi::sheets() const {
    QMutexLocker lock(&mutex_);
    return sheets_;
}

QStringList FakeUi::windowCalls() const {
    QMutexLocker lock(&mutex_);
    return windowCalls_;
}

QString FakeUi::clipboardText() const {
    QMutexLocker lock(&mutex_);
    return clipboard_;
}

QStringList FakeUi::openedUrls() const {
    QMutexLocker lock(&mutex_);
    return openedUrls_;
}

QString FakeUi::chooseFolder(const core::OpenPanel& panel) {
    QMutexLocker lock(&mutex_);
    panels_.append(panel);
    if (folderAnswers_.empty())
        return QString();
    const QString a = folderAnswers_.front();
    folderAnswers_.pop_front();
    return a;
}

bool FakeUi::optionKeyHeld() {
    QMutexLocker lock(&mutex_);
    return optionKeyHeld_;
}

void FakeUi::scriptFolderAnswers(std::initializer_list<QString> paths) {
    QMutexLocker lock(&mutex_);
    folderAnswers_.insert(folderAnswers_.end(), paths.begin(), paths.end());
}

void FakeUi::setOptionKeyHeld(bool held) {
    QMutexLocker lock(&mutex_);
    optionKeyHeld_ = held;
}

QList<core::OpenPanel> FakeUi::panels() const {
    QMutexLocker lock(&mutex_);
    return panels_;
}

QList<core::Alert> FakeUi::alerts() const {
    QMutexLocker lock(&mutex_);
    return alerts_;
}
QStringList FakeUi::logLines() const {
    QMutexLocker lock(&mutex_);
    return logLines_;
}
QStringList FakeUi::notifications() const {
    QMutexLocker lock(&mutex_);
    return notifications_;
}

bool FakeUi::popOver(core::HintAnchor anchor, const QString& text, const QString& buttonTitle,
                     std::function<void()> followUp) {
    QMutexLocker lock(&mutex_);
    // A refused hint leaves no entry in hints(), and its follow-up is dropped.
    if (!hintsShown_)
        return false;
    hints_.append(Hint{anchor, text, buttonTitle, std::move(followUp), true});
    return true;
}

QList<FakeUi::Hint> FakeUi::hints() const {
    QMutexLocker lock(&mutex_);
    return hints_;
}

bool FakeUi::pressHintButton(qsizetype index) {
    std::function<void()> followUp;
    {
        QMutexLocker lock(&mutex_);
        // The range is tested first, as the later conditions index the list.
        if (index < 0 || index >= hints_.size() || !hints_[index].open || hints_[index].button.isEmpty())
            return false;
        // Closed before the follow-up runs, so a second press of the same hint returns false and
        // the follow-up runs once.
        hints_[index].open = false;
        followUp = hints_[index].followUp;
    }
    if (followUp)
        followUp();
    return true;
}

// Unlike pressHintButton, this also closes a hint that has no button.
bool FakeUi::dismissHint(qsizetype index) {
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= hints_.size() || !hints_[index].open)
        return false;
    hints_[index].open = false;
    return true;
}

void FakeUi::setHintsShown(bool shown) {
    QMutexLocker lock(&mutex_);
    hintsShown_ = shown;
}

void FakeUi::showAdditionalFolder(const QString& path) {
    QMutexLocker lock(&mutex_);
    additionalFolders_.append(path);
}

QStringList FakeUi::additionalFolders() const {
    QMutexLocker lock(&mutex_);
    return additionalFolders_;
}

void FakeUi::showSettingsTab(core::SettingsTab tab) {
    {
        QMutexLocker lock(&mutex_);
        settingsTabs_.append(tab);
    }
    // The tap hears "?" for any tab other than General; settingsTabs() keeps the real value.
    tell(QStringLiteral("settingsTab=") +
         (tab == core::SettingsTab::General ? QStringLiteral("General") : QStringLiteral("?")));
}

void FakeUi::setPlayerMenu(const QStringList& titles) {
    {
        QMutexLocker lock(&mutex_);
        playerMenu_ = titles;
    }
    // The tap gets only the count, so three titles give "playerMenu=3 items"; playerMenu() has the
    // titles themselves.
    tell(QStringLiteral("playerMenu=%1 items").arg(titles.size()));
}

void FakeUi::resetPlayerMenu() {
    {
        QMutexLocker lock(&mutex_);
        ++playerMenuResets_;
    }
    tell(QStringLiteral("playerMenuReset"));
}

QList<core::SettingsTab> FakeUi::settingsTabs() const {
    QMutexLocker lock(&mutex_);
    return settingsTabs_;
}

QStringList FakeUi::playerMenu() const {
    QMutexLocker lock(&mutex_);
    return playerMenu_;
}

int FakeUi::playerMenuResets() const {
    QMutexLocker lock(&mutex_);
    return playerMenuResets_;
}

void FakeUi::setCallTap(std::function<void(const QString&)> tap) {
    QMutexLocker lock(&mutex_);
    callTap_ = std::move(tap);
}

// Callers must have released mutex_, since it is locked again here to copy the tap.
void FakeUi::tell(const QString& call) {
    std::function<void(const QString&)> tap;
    {
        QMutexLocker lock(&mutex_);
        tap = callTap_;
    }
    if (tap)
        tap(call);
}

void FakeUi::setLibraryChoiceEnabled(bool enabled) {
    QMutexLocker lock(&mutex_);
    libraryChoiceEnabled_ = enabled;
}

std::optional<bool> FakeUi::libraryChoiceEnabled() const {
    QMutexLocker lock(&mutex_);
    return libraryChoiceEnabled_;
}

} // namespace testsupport
