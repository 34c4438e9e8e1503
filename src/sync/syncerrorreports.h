#pragma once
// The card loops' error reports are the sync's own: counted, written to the log window, and the
// sync halted at the tenth error or when the errno says the card is gone.

#include "core/syncerrors.h"
#include "sync/cardports.h"

namespace syncengine {

class SyncErrorReports final : public CardReports {
public:
    explicit SyncErrorReports(core::SyncErrors& errors) : errors_(errors) {}
    void reportError(int code, const QString& operation) override {
        errors_.reportError(core::SyncError::fromErrno(code), operation);
    }
    void reportErrorString(const QString& error, const QString& operation) override {
        errors_.reportErrorString(error, operation);
    }

private:
    core::SyncErrors& errors_;
};

} // namespace syncengine
