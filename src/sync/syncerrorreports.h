#pragma once
// The card loops' error reports are the sync's own: counted, written to the log window, and the
// sync halted at the tenth error or when the errno says the card is gone.

#include "core/syncerrors.h"
#include "sync/cardports.h"

#include <functional>

namespace syncengine {

class SyncErrorReports final : public CardReports {
public:
    // cardName: the name by which the user knows a side's card.
    SyncErrorReports(core::SyncErrors& errors, std::function<QString(int side)> cardName)
        : errors_(errors), cardName_(std::move(cardName)) {}
    void reportError(int code, const QString& operation) override {
        errors_.reportError(core::SyncError::fromErrno(code), operation);
    }
    void reportErrorString(const QString& error, const QString& operation) override {
        errors_.reportErrorString(error, operation);
    }
    void reportFileError(const QString& error, const QString& operation) override {
        errors_.reportFileError(error, operation);
    }
    void cardFull(int side) override { errors_.noteCardFull(side, cardName_ ? cardName_(side) : QString()); }
    void newSync() override { errors_.newSync(); }

private:
    core::SyncErrors& errors_;
    std::function<QString(int side)> cardName_;
};

} // namespace syncengine
