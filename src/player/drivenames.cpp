#include "player/drivenames.h"

namespace player {

const QString DriveNames::kNoMtpName = QStringLiteral("_undefined_error_no_mtp_name");
const QString DriveNames::kError = QStringLiteral("ERROR");

namespace {
const QString kBase = QStringLiteral("pathPartOfDriveName");
const QString kMtp = QStringLiteral("mtpdevice");
const QString kCard1Name = QStringLiteral("card1DriveName");
const QString kCard2Name = QStringLiteral("card2DriveName");
const QString kCard1Mtp = QStringLiteral("card1MTPName");
const QString kCard2Mtp = QStringLiteral("card2MTPName");
} // namespace

DriveNames::DriveNames(core::Settings& settings, QString mediaBase)
    : settings_(settings), mediaBase_(std::move(mediaBase)) {}

bool DriveNames::isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

QString DriveNames::basePath() const {
    const QVariant v = settings_.value(kBase);
    return v.isValid() ? v.toString() : mediaBase_;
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
        return settings_.text(kCard1Name);
    if (side == 2)
        return settings_.text(kCard2Name);
    return kError;
}

QString DriveNames::dapMountedShortDriveForDisplay(int side) const {
    if (side != 1 && side != 2)
        return kError;
    const QVariantMap v = settings_.snapshot({kMtp, kCard1Name, kCard2Name, kCard1Mtp, kCard2Mtp});
    if (v.value(kMtp).toBool())
        return v.value(side == 1 ? kCard1Mtp : kCard2Mtp).toString();
    return v.value(side == 1 ? kCard1Name : kCard2Name).toString();
}

QString DriveNames::dapInternalDrive(int side) const {
    const QVariantMap v =
        settings_.snapshot({QStringLiteral("ignorePathsOnSingleStorage"), QStringLiteral("cutoff"),
                            QStringLiteral("card1InternalName"), QStringLiteral("card2InternalName")});
    const int cutoff = v.value(QStringLiteral("cutoff")).toInt();
    if (v.value(QStringLiteral("ignorePathsOnSingleStorage")).toBool() && (cutoff == 0 || cutoff == 26))
        return QString();
    if (side == 1)
        return v.value(QStringLiteral("card1InternalName")).toString();
    if (side == 2)
        return v.value(QStringLiteral("card2InternalName")).toString();
    return kError;
}

QString DriveNames::dapMountedDrive(int side, bool ignoringMTP, bool ignoringNormal) {
    // One read of every value, so a settings load in between cannot mix two players' names.
    QVariantMap v = settings_.snapshot({kBase, kMtp, kCard1Name, kCard2Name, kCard1Mtp, kCard2Mtp});
    const bool sideOk = side == 1 || side == 2;
    auto mtpName = [&]() -> QString {
        // Both cards' names are normalised whatever the side asked for; the sentinel stays in the
        // settings so that no storage ever matches until the user chooses one again.
        for (const QString& key : {kCard1Mtp, kCard2Mtp}) {
            if (v.value(key).toString().isEmpty()) {
                settings_.setValue(key, kNoMtpName);
                v.insert(key, kNoMtpName);
            }
        }
        return v.value(side == 1 ? kCard1Mtp : kCard2Mtp).toString();
    };
    if (!ignoringMTP && v.value(kMtp).toBool()) {
        const QString name = mtpName();
        if (sideOk)
            return name;
    }
    if (ignoringNormal) {
        const QString name = mtpName();
        if (sideOk)
            return name;
    }
    const QString base = v.contains(kBase) ? v.value(kBase).toString() : mediaBase_;
    if (!sideOk)
        return base + kError;
    return base + v.value(side == 1 ? kCard1Name : kCard2Name).toString();
}

} // namespace player
