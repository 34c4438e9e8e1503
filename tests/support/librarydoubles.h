#pragma once
// The music library's collaborators as tests stand in for them: each call is recorded, each
// answer is the test's to set. Left alone, a panel is cancelled, the library has no changes
// since a sync, no size calculation runs and the tutorial stands at stage 0.

#include "library/library.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>

namespace testsupport {

class LibraryDoubles final : public library::LibraryVolumeCheck,
                             public library::LibraryLastSync,
                             public library::LibrarySettingsStore,
                             public library::LibraryShell,
                             public library::LibrarySizes {
public:
    // What the library is built with; the sync and the sizes are attached with attachTo.
    library::LibraryCollaborators collaborators() { return {*this, *this, *this}; }
    void attachTo(library::Library& lib) {
        lib.source.attachLastSync(*this);
        lib.source.attachSizes(*this);
    }

    void checkForChangedVolumes() override { ++volumeChecks; }
    bool areChangesIniTunes() override { return changesInLibrary; }
    void saveSettings() override { ++saves; }
    void resetSettings() override { ++resets; }
    void setUIFromDefaults() override { ++uiRefreshes; }
    void quitTheAppOutright() override { ++quits; }
    void openUrl(const QString& url) override { openedUrls << url; }
    QString chooseFolder(const library::FolderPanel& panel) override {
        panels << panel;
        if (onPanel)
            onPanel();
        if (panelAnswers.empty())
            return QString();
        const QString answer = panelAnswers.front();
        panelAnswers.pop_front();
        return answer;
    }
    int tutorialStage() const override { return stage; }
    void setTutorialStage(int s) override { stage = s; }
    void calculateAllSizes() override { ++sizeCalculations; }
    bool sizesCalculating() const override { return calculating; }

    std::atomic<int> volumeChecks{0};
    bool changesInLibrary = false;
    int saves = 0, resets = 0, uiRefreshes = 0, quits = 0, sizeCalculations = 0, stage = 0;
    bool calculating = false;
    QStringList openedUrls;
    QList<library::FolderPanel> panels;
    std::deque<QString> panelAnswers;
    std::function<void()> onPanel; // runs while a panel is shown
};

} // namespace testsupport
