#pragma once
// Where each side of the player lives: the root of side 1 and side 2 (a mounted card's path, or
// the MTP storage's name), the bare volume name, the name shown to the user, and the name the
// player itself gives the card (the prefix of paths inside playlist files).

#include "core/settings.h"

#include <QString>

#include <map>
#include <mutex>
#include <tuple>

namespace player {

// Where each side lives and how its paths are shown, as the sync engine asks for them; the sync's
// tests stand in their own roots.
class SideRoots {
public:
    virtual ~SideRoots() = default;
    // The root of a side (1 or 2): a mounted card's mount path, never ending in "/", or the name
    // of an MTP storage.
    virtual QString dapMountedDrive(int side) = 0;
    // A path on the player as the user is shown it: without the folder volumes are mounted under.
    virtual QString displayPath(const QString& path) const = 0;
};

class DriveNames final : public SideRoots {
public:
    // `mediaBase` stands in for the folder before the volume name while the settings hold none.
    DriveNames(core::Settings& settings, QString mediaBase);

    static const QString kNoMtpName; // "_undefined_error_no_mtp_name"
    static const QString kError;     // "ERROR"

    QString dapMountedShortDrive(int side) const;
    QString dapMountedShortDriveForDisplay(int side) const;
    QString dapInternalDrive(int side) const;
    QString dapMountedDrive(int side) override { return dapMountedDrive(side, false, false); }
    QString dapMountedDrive(int side, bool ignoringMTP) { return dapMountedDrive(side, ignoringMTP, false); }
    QString dapMountedDrive(int side, bool ignoringMTP, bool ignoringNormal);

    // The folder the volume name follows (`pathPartOfDriveName`): the bare root of a side
    // without a volume name, and the base the drive choice starts in.
    QString basePath() const;
    // A path as the user sees it: every occurrence of the base removed, so a card shows by name.
    QString displayPath(const QString& path) const override;

    // Whether a name is one plain path component: not empty, not "." or "..", no "/".
    static bool isPlainName(const QString& name);

private:
    QString workOutMountedDrive(int side, bool ignoringMTP, bool ignoringNormal);

    core::Settings& settings_;
    QString mediaBase_;
    // The answers under the settings of one revision: a scan asks for a track's root at every
    // track, and each answer read a snapshot of every setting. A change of the settings makes
    // the next question work its answer out again.
    std::mutex memoMutex_;
    quint64 memoRevision_ = 0;
    std::map<std::tuple<int, bool, bool>, QString> memo_;
};

} // namespace player
