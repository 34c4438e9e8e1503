#pragma once
// The player configurations: named sets of per-player settings, one per player the user keeps.
// The list of names lives in a file in the support folder; the configuration in use is a user
// default, and switching to another saves the settings, records the choice and starts the
// program again, whose load then reads the other configuration's values.
//
// Logic only: the window (MultiDapWindow) draws these rows and calls these operations.

#include "core/appcontext.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// What the configurations need of the program. The bodies here are those of a program that
// cannot start itself again.
class MultiDapOwner {
public:
    virtual ~MultiDapOwner() = default;
    // Saves the settings under the configuration in use.
    virtual void saveDef(core::Settings& settings) { settings.saveDef(); }
    // Starts the program again once this one has quit, not before the delay (seconds), and asks
    // this one to quit. Here: logged, nothing starts.
    virtual void relaunchAfterDelay(double seconds);
    // Closes the window.
    virtual void closeWindow() {}
};

class MultiDapWindowController {
public:
    // The owner outlives the controller.
    MultiDapWindowController(core::AppContext& ctx, MultiDapOwner& owner);

    static const QString defaultEntry;      // "Default Digital Audio Player"
    static const QString defaultStoredName; // "DefaultDigitalAudioPlayer"
    static const QString selectedKey;       // "multiDapSelectedDap"
    static const QString fileName;          // "alldapconfigurations.dat"

    QString configurationsPath() const;

    // Loads the names from the file; a missing file gives the default entry alone. A file that
    // cannot be read as a list of names also gives the default entry: it is logged and kept aside
    // before the list is next written, so neither the default nor the user's names are lost.
    void getAllDapConficurations();
    // Writes the names; false (and an alert) when the file could not be written.
    bool setAllDapConficurations();
    // Selects the row of the configuration in use.
    void selectExistingDap();
    // No listed name equals this one once the spaces are removed from both.
    bool isAUniqueNewEntry(const QString& name) const;
    // Every opening: the list read again, the new-name field hidden, the current row selected.
    void setup();

    // The rows.
    const QStringList& configurationNames() const { return names_; }
    int numberOfRows() const { return static_cast<int>(names_.size()); }
    std::optional<int> selectedRow() const { return selected_; }
    void selectRow(std::optional<int> row);

    // The new-name field and its OK button.
    bool newNameFieldShown() const { return fieldShown_; }
    QString newNameText() const { return fieldText_; }
    void setNewNameText(const QString& text) { fieldText_ = text; }

    // The window's buttons.
    void addNewDapButtonClicked();
    void newDapOKButtonPressed();
    void removeOldDapButtonClicked();
    void switchMultiDapPlayer();
    void doubleClickNewDap() { switchMultiDapPlayer(); }

private:
    void close();
    int ask(const core::Alert& alert) const;

    core::AppContext& ctx_;
    MultiDapOwner& owner_;
    QStringList names_;
    std::optional<int> selected_;
    bool fieldShown_ = false;
    QString fieldText_;
    // The file on disk could not be read: it is kept aside before it is replaced.
    bool fileDamaged_ = false;
};

} // namespace app
