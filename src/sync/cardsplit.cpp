/*
 * Turns the stored cutoff into what the user sees of the split, and takes new cutoffs from the
 * slider, from the suggestion dialog or from which card has a known size. Each of these paths
 * stores the cutoff, refreshes the display through updateDistributionWithValue and then saves the
 * settings. Sums and percentages come from the size calculation's latest letter totals, and the
 * shared sizeTaskRunning flag tells when those are being recomputed. suggestDriveSplit puts itself
 * off with a timer while its input is not ready, then lets findDistribution choose the cutoff it
 * offers.
 */
#include "sync/cardsplit.h"

#include "core/appcontext.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "player/drivenames.h"
#include "sync/cardsums.h"
#include "sync/sizecalculation.h"

#include <QTimeZone>

#include <cmath>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace syncengine {

namespace {

// Index 0 gives "A" and 25 gives "Z". Bucket 26 has no letter, and rangeTexts handles cutoffs 0
// and 26 before it gets here.
QString letter(int index) {
    return QString(QChar(u'A' + index));
}

template <typename... Args> void logInfo(const QString& format, Args&&... args) {
    logTo(LogChannel::General, LogLevel::Info, format, std::forward<Args>(args)...);
}

} // namespace

CardSplit::CardSplit(core::AppContext& ctx, SizeCalculation& sizes, player::DriveNames& names,
                     SplitDelays delays)
    : ctx_(ctx), sizes_(sizes), names_(names), delays_(delays) {}

std::pair<QString, QString> CardSplit::rangeTexts(int cutoff) {
    const int c = clampCutoff(cutoff);
    if (c == 0)
        return {QStringLiteral("No tracks on left"), QStringLiteral("All tracks on right")};
    if (c == 26)
        return {QStringLiteral("All tracks on left"), QStringLiteral("No tracks on right")};
    // The cutoff is the first letter of the right card, so the left range ends one letter before
    // it: 6 gives "A through F on left" and "G through Z on right". At 1 and 25 one side has a
    // single letter, which is named alone instead of as a range.
    const QString left = c == 1 ? QStringLiteral("A on left")
                                : platform::fmt(QStringLiteral("A through %@ on left"), letter(c - 1));
    const QString right = c == 25 ? QStringLiteral("Z on right")
                                  : platform::fmt(QStringLiteral("%@ through Z on right"), letter(c));
    return {left, right};
}

void CardSplit::updateDistributionWithValue(int cutoff, int sideBeingEdited) {
    // A program without windows shows no split.
    if (!ctx_.ui())
        return;
    const int c = clampCutoff(cutoff);
    const core::Settings& settings = ctx_.settings();
    if (core::SettingsWindowPort* window = ctx_.settingsWindow())
        for (int side : {1, 2})
            if (side != sideBeingEdited)
                window->showCardInternalName(side, names_.dapInternalDrive(side));
    core::StatusBoard& board = ctx_.board();
    const auto [left, right] = rangeTexts(c);
    board.setCardLabel(1, left);
    board.setCardLabel(2, right);

    // The ranges depend on the cutoff alone and are already set above. The titles need finished
    // totals, so they show a placeholder until a later refresh.
    if (ctx_.syncState().sizeTaskRunning().load()) {
        board.setCardTitle(
            1, platform::fmt(QStringLiteral("%@ Calculating..."), names_.dapMountedShortDriveForDisplay(1)));
        board.setCardTitle(
            2, platform::fmt(QStringLiteral("Calculating... %@"), names_.dapMountedShortDriveForDisplay(2)));
        return;
    }

    // Holding the snapshot keeps this set of totals alive and unchanged for both cards, even if a
    // new set is published meanwhile. Without totals both sums are 0.
    const LettersSnapshot letters = sizes_.c_letters();
    const CardSums sums = cardSums(letters.get(), c);
    for (int side : {1, 2}) {
        const qint64 size = cardSize(settings, side);
        const bool chosen = !settings.get(core::cardKeys(side).driveNameAccessData).isEmpty();
        // A card that is chosen but has no known size still gets its name and its share of the
        // music, without a percentage. Only a side with neither falls back to the placeholder
        // heading and an empty title.
        if (size != kNoCardSize || chosen) {
            board.setCardBoxTitle(side, names_.dapMountedShortDrive(side));
            showCardTitle(board, side,
                          cardTitle(names_.dapMountedShortDriveForDisplay(side), sums.forSide(side), size));
        } else {
            board.setCardBoxTitle(side, side == 1 ? QStringLiteral("Left Storage")
                                                  : QStringLiteral("Right Storage"));
            board.setCardTitle(side, QString());
        }
    }
}

void CardSplit::distributionSliderMoved(int sliderValue) {
    core::Settings& settings = ctx_.settings();
    // The slider runs opposite to the cutoff: position 20 means cutoff 6, and position 26 puts
    // nothing on card 1.
    const int cutoff = 26 - clampCutoff(sliderValue);
    settings.set(core::keys::Cutoff, cutoff);
    updateDistributionWithValue(cutoff);
    // Music now goes to other cards: the next sync must treat the library as changed and scan it.
    settings.set(core::keys::LastiTunesXMLFileDate,
                      QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    settings.saveDef();
}

// Tries all 27 cutoffs and keeps the one where the two fill percentages lie closest. With 30, 10
// and 20 units under A, B and C and cards of 100 and 50 units, cutoff 1 gives 30 % against 60 %,
// while cutoff 2 gives 40 % on both and wins.
int CardSplit::findDistribution() {
    core::SyncState& state = ctx_.syncState();
    if (state.sizeTaskRunning().load())
        return -1;
    const core::Settings& settings = ctx_.settings();
    const qint64 size1 = cardSize(settings, 1), size2 = cardSize(settings, 2);
    // One snapshot serves the whole search, so every cutoff is measured against the same totals.
    const LettersSnapshot letters = sizes_.c_letters();
    float best = 100.0f;
    int result = 0;
    for (int v = 0; v <= 26; ++v) {
        // If a size calculation starts during the search, cutoffs are skipped while it runs, and
        // the result is the best of those that were tried.
        if (state.sizeTaskRunning().load()) {
            logInfo(QStringLiteral("Size task running, so calculation of distribution is being cancelled"));
            continue;
        }
        if (!letters)
            logInfo(QStringLiteral("No c_letters"));
        const CardSums sums = cardSums(letters.get(), v);
        const float difference =
            std::fabs(fillPercentage(sums.card1, size1) - fillPercentage(sums.card2, size2));
        // The strict comparison keeps the lowest cutoff on a tie. A difference of 100 points or
        // more never wins, so 0 is returned when no cutoff comes closer than that.
        if (difference < best) {
            best = difference;
            result = v;
        }
    }
    return result;
}

void CardSplit::rearm() {
    suggestionTimer_.start(delays_.suggestionRetryMs, [this] { suggestDriveSplit(); });
}

void CardSplit::applyCutoff(int cutoff) {
    core::Settings& settings = ctx_.settings();
    settings.set(core::keys::Cutoff, cutoff);
    updateDistributionWithValue(cutoff);
    // Moves the slider to match, using the inverse of the conversion in distributionSliderMoved.
    ctx_.board().setSplit(26 - cutoff);
    settings.saveDef();
}

// Tests its preconditions in order: no tutorial on screen, totals published, no size calculation
// running. Each one that fails arms the timer, which starts the whole method again from the top.
void CardSplit::suggestDriveSplit() {
    if (sizes_.window().tutorialShowing()) {
        rearm();
        return;
    }
    if (!sizes_.c_letters()) {
        logInfo(QStringLiteral("Deferring split suggestion based on c_letters being nil"));
        rearm();
        return;
    }
    const QString deferring = QStringLiteral("Sizes of distribution are being calculated, so we are "
                                             "deferring a drive split recommendation by 5 seconds");
    if (ctx_.syncState().sizeTaskRunning().load()) {
        rearm();
        logInfo(deferring);
        return;
    }
    const core::Settings& settings = ctx_.settings();
    logInfo(QStringLiteral("Drive sizes: 1 %@ and 2 %@"), settings.value(core::keys::Card1DriveSize),
            settings.value(core::keys::Card2DriveSize));
    // When only one card has a usable size there is nothing to balance, so it gets all the music
    // at once, without a dialog. When neither has one, the method ends without arming the timer.
    const bool has1 = hasCardSize(settings, 1), has2 = hasCardSize(settings, 2);
    if (has1 && !has2) {
        applyCutoff(26);
        return;
    }
    if (has2 && !has1) {
        applyCutoff(0);
        return;
    }
    if (!has1 || !has2)
        return;

    const int v = findDistribution();
    // Besides being a cutoff, 0 is what the search returns when no candidate came within 100
    // points or when all totals are zero. No split is offered for it, and the search is repeated
    // later.
    if (v == 0) {
        rearm();
        logInfo(deferring);
        return;
    }
    if (v == -1)
        return;
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    // From here v is 1 to 26, so v - 1 is never negative.
    const QStringList& letters = ctx_.sortLetters();
    const QString card1 = settings.get(core::keys::Card1DriveName);
    const QString card2 = settings.get(core::keys::Card2DriveName);
    // With everything on card 1 there is no first letter for card 2.
    const QString secondLine = v >= 26 ? platform::fmt(QStringLiteral("No tracks on %@"), card2)
                                       : platform::fmt(QStringLiteral("%@-Z on %@"), letters.value(v), card2);
    core::Alert alert;
    alert.message = QStringLiteral("Suggested split based on drive sizes:");
    alert.informativeText =
        QStringLiteral("Based on the size of the two drives you have selected, and your music file sizes, we "
                       "suggest you split the disks:\n\n") +
        platform::fmt(QStringLiteral("A-%@ on %@"), letters.value(v - 1), card1) + QLatin1Char('\n') +
        secondLine;
    alert.buttons = {QStringLiteral("Set it for me"), QStringLiteral("No thanks")};
    alert.icon = core::AlertIcon::Informational;
    const int answer = ui->runAlert(alert);
    if (answer != 1)
        applyCutoff(v);
}

} // namespace syncengine
