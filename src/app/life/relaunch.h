#pragma once
// Starting the program again after a switch of player configuration. The new instance must not
// overlap the old one: the old one's quit saves the settings, ends the MTP client and closes the
// databases, and only one instance may run at a time.

#include <QString>
#include <QStringList>

namespace app {

// Leaves behind a process that waits until this process has ended and at least `seconds` have
// passed since this call, then becomes `program` run with `arguments` (none of the launch's key
// flags), holding only descriptors 0 to 2. Answers false, nothing left behind, when it could not
// be started. The caller then asks the program to quit.
bool startAfterThisProcessEnds(const QString& program, double seconds, const QStringList& arguments = {});

} // namespace app
