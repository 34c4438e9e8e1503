#pragma once
// What the services need of the windows and of the program's life, which the start-up supplies.
// The bodies here are the answers of a program without windows (the tests' services, and the
// services until the start-up gives its own): a panel is cancelled, the tutorial is closed at
// stage 0, the quit and the configurations window do nothing.

#include "library/librarysource.h"

#include <QString>

namespace app {

class ServicesShell {
public:
    virtual ~ServicesShell() = default;
    // An open panel for one folder; answers the picked folder's path, "" when cancelled.
    virtual QString chooseFolder(const library::FolderPanel& panel);
    // Saves, closes and ends the program.
    virtual void quitTheAppOutright() {}
    // Opens the window of player configurations (the player icon's Alt-click).
    virtual void popMultiDapSelection();
    // The first-run tutorial's state, which the drives, the sizes and the library consult.
    virtual bool tutorialShowing() { return false; }
    virtual int tutorialStage() { return 0; }
    virtual void setTutorialStage(int stage);
};

} // namespace app
