#include "app/services.h"

#include <QCoreApplication>

namespace app {

Services::Services(core::AppContext& ctx) : ctx_(ctx) {
    sideDatabases_ = std::make_unique<core::SideDatabases>(ctx, [&ctx] { ctx.settings().saveDef(); });
    // The MTP client is looked for beside our own executable.
    mtpShared_ = std::make_unique<player::mtp::MtpShared>(QCoreApplication::applicationDirPath());
    // The USB reset after repeated timeouts comes with the USB layer; until then none is tried.
    mtpRunner_ = std::make_unique<player::mtp::MtpRunner>(ctx, *mtpShared_, nullptr);
    mtpStorages_ = std::make_unique<player::mtp::MtpStorages>(ctx, *mtpShared_, *mtpRunner_);
    mtpListing_ = std::make_unique<player::mtp::MtpDirectoryListing>(ctx, *mtpShared_, *mtpStorages_);
}

Services::~Services() = default;

void Services::shutDown() {
    if (ctx_.settings().flag(QStringLiteral("mtpdevice")))
        mtpShared_->slot().terminate();
    ctx_.settings().saveDef();
    sideDatabases_->closeDB(1);
    sideDatabases_->closeDB(2);
}

} // namespace app
