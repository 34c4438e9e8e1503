#pragma once
// The MTP transport with the batch run and the transfers on top, around the simulated player,
// with a second storage and MTP mode on.

#include "mtpfixture.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtptransfers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace mtptest {

inline player::mtp::MtpBatchTiming fastBatchTiming() {
    return {.stallLimit = 900.0, .stallCheckInterval = 0.1, .cycle = 0.05, .slotWait = 0.3};
}

struct TransferFixture : MtpFixture {
    // notices: where the transfers' notices go; none: nowhere.
    explicit TransferFixture(player::mtp::MtpBatchTiming batchTiming = fastBatchTiming(),
                             player::mtp::TransferNotices* notices = nullptr)
        : batch(*tc.ctx, shared, runner, noMusic, batchTiming),
          transfers(*tc.ctx, shared, runner, storages, batch, notices ? *notices : noNotices) {
        sim.addStorage(QStringLiteral("sd"), 131073, QStringLiteral("Card"), QStringLiteral("SD card"),
                       1000000);
        tc.ctx->settings().set(core::keys::Mtpdevice, true);
        setBatchMode(false);
    }
    ~TransferFixture() {
        // Progress and checks the run handed to the main thread show on the fake interface
        // before it goes.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void setBatchMode(bool on) { tc.ctx->settings().set(core::keys::BatchMTPCommands, on); }
    QString batchText() const {
        QFile f(batch.batchFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The names in a folder of the simulated player, sorted.
    QStringList namesIn(const QString& folder) const {
        return QDir(sim.root() + QLatin1Char('/') + folder)
            .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    player::mtp::NoBatchMusic noMusic;
    player::mtp::NoTransferNotices noNotices;
    player::mtp::MtpBatch batch;
    player::mtp::MtpTransfers transfers;
};

} // namespace mtptest
