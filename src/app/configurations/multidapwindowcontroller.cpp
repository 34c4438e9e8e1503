/*
 * Keeps a list of configuration names in step with a property list file and tracks which row is
 * selected. setup() reads the file and then finds the row of the choice recorded in the user
 * defaults; adding or removing a name changes the list in memory and writes the whole of it back
 * at once. A read that fails raises fileDamaged_, which the next write consults before it replaces
 * the file. Switching goes through the owner: settings saved, choice recorded, relaunch requested,
 * window closed, in that order.
 */
#include "app/configurations/multidapwindowcontroller.h"

#include "core/uiport.h"
#include "platform/logging.h"
#include "platform/plist.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace app {

const QString MultiDapWindowController::defaultEntry = QStringLiteral("Default Digital Audio Player");
const QString MultiDapWindowController::defaultStoredName = QStringLiteral("DefaultDigitalAudioPlayer");
const QString MultiDapWindowController::selectedKey = QStringLiteral("multiDapSelectedDap");
const QString MultiDapWindowController::fileName = QStringLiteral("alldapconfigurations.dat");

namespace {

// Gives the form in which a configuration is recorded and compared: "Car Player" becomes
// "CarPlayer". The argument is a copy, so the listed name keeps its spaces.
QString withoutSpaces(QString name) {
    return name.remove(QLatin1Char(' '));
}

// The names of the file, or nullopt when it is not a list of texts.
std::optional<QStringList> namesOf(const QVariant& root) {
    if (root.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList names;
    for (const QVariant& v : root.toList()) {
        // One element of another type rejects the whole list, so a partly understood file counts
        // as damaged instead of being written back with names left out.
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        names << v.toString();
    }
    return names;
}

} // namespace

void MultiDapOwner::relaunchAfterDelay(double) {
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Relaunch after a configuration switch skipped"));
}

MultiDapWindowController::MultiDapWindowController(core::AppContext& ctx, MultiDapOwner& owner)
    : ctx_(ctx), owner_(owner) {}

QString MultiDapWindowController::configurationsPath() const {
    return ctx_.locations().applicationSupport() + QLatin1Char('/') + fileName;
}

int MultiDapWindowController::ask(const core::Alert& alert) const {
    return ctx_.ui() ? ctx_.ui()->runAlert(alert) : alert.answerWhenClosed();
}

void MultiDapWindowController::getAllDapConficurations() {
    QDir().mkpath(ctx_.locations().applicationSupport());
    const QString path = configurationsPath();
    fileDamaged_ = false;
    if (!QFileInfo::exists(path)) {
        names_ = QStringList{defaultEntry};
        return;
    }
    QString error;
    const std::optional<QVariant> root = platform::readPlistFile(path, &error);
    const std::optional<QStringList> names = root ? namesOf(*root) : std::nullopt;
    if (!names) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Could not read the player configurations from %{public}@: %@"), path,
              error.isEmpty() ? QStringLiteral("not a list of names") : error);
        names_ = QStringList{defaultEntry};
        fileDamaged_ = true;
        return;
    }
    names_ = *names;
}

bool MultiDapWindowController::setAllDapConficurations() {
    QDir().mkpath(ctx_.locations().applicationSupport());
    const QString path = configurationsPath();
    QString error;
    bool ok = true;
    if (fileDamaged_ && QFileInfo::exists(path)) {
        // The unreadable file may still hold names the user wants back: a copy is kept beside
        // it, never over a copy kept before.
        ok = !platform::keepDamagedCopy(path, &error).isEmpty();
    }
    // A failed copy skips the write and leaves the flag up, so the old file stays and the next
    // save tries the copy again. After a good copy the flag drops even if the write then fails,
    // and a retry makes no second copy.
    if (ok) {
        fileDamaged_ = false;
        ok = platform::writePlistFile(path, QVariant(names_), &error);
    }
    if (!ok) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Could not write the player configurations to %{public}@: %@"), path, error);
        core::Alert alert;
        alert.message = QStringLiteral("Could not save the list of player configurations");
        alert.informativeText = error;
        alert.buttons = {QStringLiteral("OK")};
        ask(alert);
    }
    return ok;
}

void MultiDapWindowController::selectRow(std::optional<int> row) {
    // With three rows, 0 to 2 are accepted, while 3 or -1 clears the selection.
    if (row && (*row < 0 || *row >= numberOfRows()))
        row.reset();
    selected_ = row;
}

void MultiDapWindowController::selectExistingDap() {
    if (names_.size() == 1)
        selected_ = 0;
    const QVariant stored = ctx_.defaults().value(selectedKey);
    if (!stored.isValid())
        return;
    const QString current = stored.toString();
    // The recorded choice has no spaces, so each name is stripped before the comparison. With no
    // match the selection stays as it stood: after setup() that is none, or row 0 for a list of
    // one.
    for (int row = 0; row < numberOfRows(); ++row)
        if (withoutSpaces(names_.at(row)) == current)
            selected_ = row;
}

// Names that differ in spaces alone would share one recorded form, so "Car Player" is refused when
// "CarPlayer" is listed. Capitals still tell names apart.
bool MultiDapWindowController::isAUniqueNewEntry(const QString& name) const {
    const QString key = withoutSpaces(name);
    for (const QString& listed : names_)
        if (withoutSpaces(listed) == key)
            return false;
    return true;
}

void MultiDapWindowController::setup() {
    getAllDapConficurations();
    fieldShown_ = false;
    // Dropped first, because selectExistingDap() sets a row when it finds one but does not clear
    // an old one.
    selected_.reset();
    selectExistingDap();
}

void MultiDapWindowController::addNewDapButtonClicked() {
    fieldShown_ = true;
    fieldText_ = QStringLiteral("New DAP Definition");
}

// A refused name returns with the field still shown and its text kept, so the user can change it
// and press OK again.
void MultiDapWindowController::newDapOKButtonPressed() {
    const QString name = fieldText_;
    // A name of spaces alone would be stored as "": its settings keys would begin with a bare
    // dot and the library would take it for the default configuration.
    if (withoutSpaces(name).isEmpty() || !isAUniqueNewEntry(name))
        return;
    if (!names_.contains(name)) {
        names_.append(name);
        setAllDapConficurations();
    }
    fieldShown_ = false;
}

void MultiDapWindowController::removeOldDapButtonClicked() {
    if (!selected_)
        return;
    const QString name = names_.at(*selected_);
    if (name == defaultEntry)
        return;
    core::Alert alert;
    alert.message = QStringLiteral("Are you sure you want to delete the settings for this dap?");
    alert.informativeText = name;
    alert.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
    // 1 is the place of "Yes" in the buttons above.
    if (ask(alert) != 1)
        return;
    names_.removeAt(*selected_);
    // After the removal the old index belongs to the following name, or to no row at all.
    selected_.reset();
    setAllDapConficurations();
}

void MultiDapWindowController::switchMultiDapPlayer() {
    const QString name = selected_ ? withoutSpaces(names_.at(*selected_)) : QString();
    if (name.isEmpty()) {
        close();
        return;
    }
    // Stored under the configuration that was in use: the in-memory choice stays the old one, so
    // the save at the quit writes the old configuration's values under its own names again.
    owner_.saveDef(ctx_.settings());
    // The next start goes by this choice, so a failure here ends the switch: no relaunch is
    // requested and the window stays open.
    if (!ctx_.defaults().setValue(selectedKey, name)) {
        // Starting again would bring back the old configuration without a word.
        core::Alert alert;
        alert.message = QStringLiteral("Could not switch to this player configuration");
        alert.informativeText = ctx_.defaults().lastError();
        alert.buttons = {QStringLiteral("OK")};
        ask(alert);
        return;
    }
    owner_.relaunchAfterDelay(0.5);
    close();
}

void MultiDapWindowController::close() {
    owner_.closeWindow();
}

} // namespace app
