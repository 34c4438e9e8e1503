#pragma once
// Whether the program may write everywhere a sync writes: the folder of the music library file
// and the music folder of each card the current split uses. Each place gets a small test file,
// made afresh and removed again; the answer is the text an alert should show, or nothing when
// every place is writable. Run on a sync worker; the status texts reach the window by the main
// queue.

#include "core/appcontext.h"
#include "player/driveaccess.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/playerfiles.h"

#include <optional>

namespace player {

class DriveWriteTest {
public:
    DriveWriteTest(core::AppContext& ctx, DriveNames& names, DriveAccess& access, PlayerFiles& files,
                   const DriveLinks& links);

    // Skips everything in card-reader mode; logs its steps.
    std::optional<QString> checkAllDrivesWritable();
    // Always tests; no log lines.
    std::optional<QString> checkAllMusicDrivesWritable();

    // The card's test file: root, the music folder and the file name, separators as "/".
    QString cardTestFilePath(int side);

private:
    std::optional<QString> test(bool logged);
    bool libraryFolderWritable();
    bool cardWritable(int side, bool logged);
    void showStatus(const QString& text);

    core::AppContext& ctx_;
    DriveNames& names_;
    DriveAccess& access_;
    PlayerFiles& files_;
    const DriveLinks& links_;
};

} // namespace player
