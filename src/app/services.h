#pragma once
// The long-lived services of the running program, built once at start-up on top of the context
// and wired to each other here, the one place that knows every layer.

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "library/library.h"
#include "player/mtp/mtplisting.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"

#include <memory>

namespace app {

class Services {
public:
    explicit Services(core::AppContext& ctx);
    ~Services();

    core::SideDatabases& sideDatabases() { return *sideDatabases_; }
    player::mtp::MtpShared& mtpShared() { return *mtpShared_; }
    player::mtp::MtpRunner& mtpRunner() { return *mtpRunner_; }
    player::mtp::MtpStorages& mtpStorages() { return *mtpStorages_; }
    player::mtp::MtpDirectoryListing& mtpListing() { return *mtpListing_; }
    library::Library& library() { return *library_; }

    // The launch's share after the settings load: the search for library files and, in native
    // mode, the first open of the library.
    void launch();
    // The set-up once the program runs: the library monitor and the library location.
    void initialSetup();

    // The quit: end a running MTP client, save the settings, close both side databases.
    void shutDown();

private:
    core::AppContext& ctx_;
    bool shutDown_ = false;
    std::unique_ptr<core::SideDatabases> sideDatabases_;
    std::unique_ptr<player::mtp::MtpShared> mtpShared_;
    std::unique_ptr<player::mtp::MtpRunner> mtpRunner_;
    std::unique_ptr<player::mtp::MtpStorages> mtpStorages_;
    std::unique_ptr<player::mtp::MtpDirectoryListing> mtpListing_;
    std::unique_ptr<library::Library> library_;
};

} // namespace app
