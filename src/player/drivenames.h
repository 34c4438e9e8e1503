#pragma once
// Where each side of the player lives: the root of side 1 and side 2 (a mounted card's path, or
// the MTP storage's name), the bare volume name, the name shown to the user, and the name the
// player itself gives the card (the prefix of paths inside playlist files).

#include "core/settings.h"

#include <QString>

namespace player {

class DriveNames {
public:
    // `mediaBase` stands in for the folder before the volume name while the settings hold none.
    DriveNames(core::Settings& settings, QString mediaBase);

    static const QString kNoMtpName; // "_undefined_error_no_mtp_name"
    static const QString kError;     // "ERROR"

    QString dapMountedShortDrive(int side) const;
    QString dapMountedShortDriveForDisplay(int side) const;
    QString dapInternalDrive(int side) const;
    QString dapMountedDrive(int side) { return dapMountedDrive(side, false, false); }
    QString dapMountedDrive(int side, bool ignoringMTP) { return dapMountedDrive(side, ignoringMTP, false); }
    QString dapMountedDrive(int side, bool ignoringMTP, bool ignoringNormal);

    // The folder the volume name follows (`pathPartOfDriveName`): the bare root of a side
    // without a volume name, and the base the drive choice starts in.
    QString basePath() const;
    // A path as the user sees it: every occurrence of the base removed, so a card shows by name.
    QString displayPath(const QString& path) const;

    // Whether a name is one plain path component: not empty, not "." or "..", no "/".
    static bool isPlainName(const QString& name);

private:
    core::Settings& settings_;
    QString mediaBase_;
};

} // namespace player
