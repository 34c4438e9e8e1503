#pragma once
// The music library subsystem as the application holds it: one object per job, built in the
// order they depend on each other and wired together.

#include "library/libraryaccess.h"
#include "library/librarylocation.h"
#include "library/librarymonitor.h"
#include "library/librarysource.h"
#include "library/playlists.h"
#include "library/tracklists.h"

namespace library {

class Library {
public:
    Library(core::AppContext& ctx, LibraryCollaborators collaborators, NativeLibraryFactory nativeFactory,
            MonitorDelays delays = {})
        : source(ctx, collaborators, std::move(nativeFactory)), playlists(source), tracks(source, playlists),
          access(source, playlists, tracks), location(source, access), monitor(source, access, delays) {
        playlists.setTrackLists(&tracks);
        location.setReloadHook([this] { monitor.itunesReallyChanged(); });
    }

    LibrarySource source;
    Playlists playlists;
    TrackLists tracks;
    LibraryAccess access;
    LibraryLocation location;
    LibraryMonitor monitor;
};

} // namespace library
