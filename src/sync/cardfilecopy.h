#pragma once
// One file onto a mounted card. The transcoder first says which file's bytes go where; the bytes
// are written under a hidden temporary name in the destination's folder and renamed over the
// destination only once they are all there and their size is checked, so an old version of the
// file stays whole until the new one has replaced it, and nothing half-written is ever left under
// the track's name. A failed pass is tried once more, slowly, from a fresh temporary file; a source
// the system refuses to read gets the user asked (once per folder and sync) for its music folder.
//
// Failures are reported (counted, logged, the tenth or a gone card halting the sync) and answered
// to the caller, which counts and marks only the files that arrived.

#include "core/appcontext.h"
#include "core/sourcestamp.h"
#include "core/transcoder.h"
#include "platform/userscripts.h"
#include "sync/cardports.h"

#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace syncengine {

struct CopyResult {
    bool done = false;
    int error = 0;        // the errno that ended a failed copy; ENODEV: the card is gone
    bool stopped = false; // a stop ended it: the card keeps what it had, and it is no error
    QString destination;  // where the file went (its extension changed when it was converted)
};

class CardFileCopy {
public:
    CardFileCopy(core::AppContext& ctx, CardDrives& drives, CardReports& reports,
                 core::Transcoder* transcoder, CardMusicAccess& music,
                 platform::UserScripts* scripts = nullptr);

    // The file to its full path on the side's card (the playlist writer's call): the guard is
    // taken on the side's root now. The destination's folder must exist.
    CopyResult copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination, int side);
    // The same through a loop's own file layer, whose guard the loop took when it began. `track`:
    // the copy of a library file, with its source as the scan found it (the stamp may be unknown).
    // A track's source that changed since, or that has no bytes, is an error of that track and
    // replaces nothing: the card keeps its file.
    CopyResult copyFile(CardFiles& files, const QString& source, const QString& destination, int side,
                        const std::optional<core::SourceStamp>& track = std::nullopt);

    // A copy in two steps, for a loop that copies a later file on a second thread while it copies
    // the current one: copyAhead() writes a file that is not converted and, once its bytes are
    // all there, renames it over the destination; it reports nothing, touches only the file layer
    // it is given and leaves nothing behind but the whole file, so another thread may run it.
    // endCopy(), on the loop's thread at the file's turn, answers what copyFile() would have: a
    // failed first pass gets its reports and the second pass there. arrived(): whether the first
    // pass put the file on the card (for a file whose turn never came).
    class FirstPass;
    FirstPass copyAhead(CardFiles& files, const QString& source, const QString& destination,
                        const std::optional<core::SourceStamp>& track);
    CopyResult endCopy(CardFiles& files, const FirstPass& first, int side);
    static bool arrived(const FirstPass& first);

    // Before a track's source is handed on to be copied elsewhere (the MTP client): false, with
    // the error reported, when it is no longer the file the scan found.
    bool checkTrackSource(const QString& source, const core::SourceStamp& scanned, const QString& operation);

    // Hands "source--->>folder" to the user's "CopyFile.scpt" and waits for it, within a time
    // limit. Answers whether the script ran to its end without an error.
    bool copyFileUsingApplescriptFrom(const QString& source, const QString& folder, int side);

    // A new sync begins: folders asked about before may be asked about again.
    void newSync();
    // The transcoder each copy passes first (none in some tests).
    core::Transcoder* transcoder() const { return transcoder_; }
    // How long a script copy may take before it is ended.
    void setScriptTimeout(int milliseconds) { scriptTimeoutMs_ = milliseconds; }

    // The folder the user is asked to grant for an unreadable source: the path without its last
    // three components, ending in "/" ("/" for a path of fewer than four).
    static QString musicFolderOf(const QString& source);

    // Block sizes of the two passes.
    static constexpr qint64 kFastBlock = 1 << 20;
    static constexpr qint64 kSlowBlock = 64 << 10;

private:
    struct Pass {
        int error = 0;
        bool atSource = false; // the failure was reading the source
        qint64 sourceSize = 0;
        qint64 written = 0; // the bytes the card took
        QString temporary;  // left on the card only when the pass succeeded
    };
    // What a pass demands of its source besides being a regular file: that it is the file the
    // scan found, that it has bytes, that it does not change while it is read.
    struct SourceDemand {
        core::SourceStamp scanned; // unknown: not compared
        bool track = false;
    };

public:
    class FirstPass {
    private:
        friend class CardFileCopy;
        QString from, to;
        SourceDemand demand;
        Pass pass;
        bool complete = false; // every byte written
        int error = 0;         // the pass's, or the rename's once complete
        double seconds = 0;
    };

private:
    Pass writeTemporary(CardFiles& files, const QString& from, const QString& to, qint64 block,
                        const SourceDemand& demand);
    // The fast pass of a copy: its bytes under a temporary name, renamed over the destination
    // when they are all there. Whatever fails, nothing of it stays on the card.
    FirstPass firstPass(CardFiles& files, const QString& from, const QString& to, const SourceDemand& demand);
    // Reports a source refused for what it is (not a regular file, changed, empty); false for any
    // other outcome, which the caller handles.
    bool reportRefusedSource(int error, const QString& operation);
    // Renames a complete temporary over the destination; removes it on any failure.
    int finish(CardFiles& files, Pass& pass, const QString& to);
    void discard(CardFiles& files, Pass& pass);
    // Reports a failure of a copy to the side's card; a card without room is noted as full first.
    void report(int error, const QString& operation, const char* line, int side);
    bool askOnce(const QString& folder);

    core::AppContext& ctx_;
    CardDrives& drives_;
    CardReports& reports_;
    core::Transcoder* transcoder_;
    CardMusicAccess& music_;
    platform::UserScripts* scripts_;
    std::atomic<int> scriptTimeoutMs_{10 * 60 * 1000};
    std::mutex askedMutex_;
    QSet<QString> asked_;
    // One script copy per side at a time.
    std::array<std::mutex, 3> scriptMutex_;
    // Requests posted to the main thread check it, so none outlives this object.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
