#include "player/drivenames.h"

namespace player {

const QString DriveNames::kNoMtpName = QStringLiteral("_undefined_error_no_mtp_name");
const QString DriveNames::kError = QStringLiteral("ERROR");

namespace keys = core::keys;

DriveNames::DriveNames(core::Settings& settings, QString mediaBase)
    : settings_(settings), mediaBase_(std::move(mediaBase)) {}

bool DriveNames::isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

QString DriveNames::basePath() const {
    return settings_.has(keys::PathPartOfDriveName) ? settings_.get(keys::PathPartOfDriveName) : mediaBase_;
}

QString DriveNames::displayPath(const QString& path) const {
    const QString base = basePath();
    if (base.isEmpty())
        return path;
    QString out = path;
    return out.remove(base);
}

QString DriveNames::dapMountedShortDrive(int side) const {
    if (side == 1)
        return settings_.get(keys::Card1DriveName);
    if (side == 2)
        return settings_.get(keys::Card2DriveName);
    return kError;
}

QString DriveNames::dapMountedShortDriveForDisplay(int side) const {
    if (side != 1 && side != 2)
        return kError;
    const core::SettingsSnapshot v = settings_.snapshot();
    if (v.get(keys::Mtpdevice))
        return v.get(side == 1 ? keys::Card1MTPName : keys::Card2MTPName);
    return v.get(side == 1 ? keys::Card1DriveName : keys::Card2DriveName);
}

QString DriveNames::dapInternalDrive(int side) const {
    const core::SettingsSnapshot v = settings_.snapshot();
    const int cutoff = v.get(core::keys::Cutoff);
    if (v.get(core::keys::IgnorePathsOnSingleStorage) && (cutoff == 0 || cutoff == 26))
        return QString();
    if (side == 1)
        return v.get(core::keys::Card1InternalName);
    if (side == 2)
        return v.get(core::keys::Card2InternalName);
    return kError;
}

QString DriveNames::dapMountedDrive(int side, bool ignoringMTP, bool ignoringNormal) {
    // The revision is taken before the values: what is read is then at least as new as the
    // revision it is kept under, and a change meanwhile (the MTP names' sentinel written below
    // among them) only makes the next question read again.
    const quint64 revision = settings_.revision();
    const auto question = std::make_tuple(side, ignoringMTP, ignoringNormal);
    {
        std::lock_guard lock(memoMutex_);
        // A question read before a change that another has already seen is answered afresh.
        if (revision < memoRevision_)
            return workOutMountedDrive(side, ignoringMTP, ignoringNormal);
        if (memoRevision_ != revision) {
            memo_.clear();
            memoRevision_ = revision;
        }
        if (const auto known = memo_.find(question); known != memo_.end())
            return known->second;
    }
    QString answer = workOutMountedDrive(side, ignoringMTP, ignoringNormal);
    std::lock_guard lock(memoMutex_);
    if (memoRevision_ == revision)
        memo_.emplace(question, answer);
    return answer;
}

QString DriveNames::workOutMountedDrive(int side, bool ignoringMTP, bool ignoringNormal) {
    // One read of every value, so a settings load in between cannot mix two players' names.
    const core::SettingsSnapshot v = settings_.snapshot();
    const bool sideOk = side == 1 || side == 2;
    QString mtpNames[2] = {v.get(keys::Card1MTPName), v.get(keys::Card2MTPName)};
    auto mtpName = [&]() -> QString {
        // Both cards' names are normalised whatever the side asked for; the sentinel stays in the
        // settings so that no storage ever matches until the user chooses one again.
        for (const core::TextKey& key : {keys::Card1MTPName, keys::Card2MTPName}) {
            QString& name = mtpNames[key == keys::Card1MTPName ? 0 : 1];
            if (name.isEmpty()) {
                settings_.set(key, kNoMtpName);
                name = kNoMtpName;
            }
        }
        return mtpNames[side == 1 ? 0 : 1];
    };
    if (!ignoringMTP && v.get(keys::Mtpdevice)) {
        const QString name = mtpName();
        if (sideOk)
            return name;
    }
    if (ignoringNormal) {
        const QString name = mtpName();
        if (sideOk)
            return name;
    }
    const QString base = v.has(keys::PathPartOfDriveName) ? v.get(keys::PathPartOfDriveName) : mediaBase_;
    if (!sideOk)
        return base + kError;
    return base + v.get(side == 1 ? keys::Card1DriveName : keys::Card2DriveName);
}

} // namespace player
