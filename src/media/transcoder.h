#pragma once
// Conversion while copying, with the user's own "ffmpeg" from the scripts
// folder: to MP3 at the player's bit rate, or to FLAC with the source's cover
// handed to the user's script "EmbedArtworkForFLAC.scpt". Each side converts
// into work files of its own in the cache folder "compressData", so the workers
// of the two cards convert at the same time without sharing a file or a lock.
// Beside each conversion a size record tells the next library scan how large
// the converted copy is.
//
// A conversion counts only when the tool ended normally with status 0 and left
// a file that is not empty. The tool writes under a temporary name that is
// renamed onto the work file at the end, so a tool that stops part-way (a full
// disk, a bad source, a kill) never leaves a partial file where a copy would
// take it for the song, and no record claims such a file.
//
// A side may name the files it will copy next (convertAhead): they are then
// converted in the background, a few at a time, each into a file of its own in
// the cache, while the side copies the current one. When the side asks for such
// a file, its finished conversion is moved onto the side's work file and the
// call goes on as if it had run the tool itself. How many run ahead is bounded
// by the cores and by the free space of the cache folder, so a conversion the
// side is waiting for never finds the disk filled by ones it has not asked for.
//
// Conversions running ahead share a tool run, a few named files to one run
// with an input and an output each: each start of the tool costs about as much
// processor time as a quarter of a conversion. Each output carries the same
// settings as a run of its own and takes its source's streams, tags and
// chapters as a run of its own would, so the files are the same bytes either
// way. A shared run that fails in any way converts its files again one run
// each, so a bad source fails alone.

#include "core/transcoder.h"
#include "platform/userscripts.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core {
class AppContext;
}

namespace media {

class Transcoder : public core::Transcoder {
public:
    static constexpr const char* toolName = "ffmpeg";
    static constexpr const char* flacScriptName = "EmbedArtworkForFLAC.scpt";
    // A FLAC artwork script that has not ended by then is ended, and the
    // conversion fails.
    static constexpr int flacScriptTimeoutMs = 10 * 60 * 1000;

    explicit Transcoder(core::AppContext& ctx);
    // Ends running conversions as shutDown does and waits for them.
    ~Transcoder() override;
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    core::ConvertedFile convertedFiles(const QString& source, const QString& destination, int side,
                                       core::ConvertedOutput output = core::ConvertedOutput::Shared) override;
    void releaseKeptFiles() override;
    void convertAhead(int side, const QStringList& sources) override;

    // How many tool runs of one side may convert at once, the one the side waits
    // for among them (by default half the cores less one, at least one, at most
    // eight); a run that has ended counts until the side has taken its files.
    int aheadLimit() const;
    void setAheadLimit(int limit);
    // Free space of the cache folder that conversions running ahead leave
    // untouched, besides the room each one is expected to need.
    static constexpr qint64 defaultAheadSpareBytes = 64ll * 1024 * 1024;
    void setAheadSpareBytes(qint64 bytes);

    // The quit: ends a running tool or script and removes what it was writing;
    // later calls fail. A stop of the sync does not end a conversion that has
    // begun (only the FLAC script's wait); it does end the conversions running
    // ahead that no one has asked for yet.
    void shutDown();

    // The tool: "ffmpeg" in the scripts folder.
    QString ffmpegPath() const;
    // Whether the tool may be run: it exists, is (or links to) an executable
    // regular file owned by this user or by root, and neither its group nor
    // others may change it.
    static bool isUsableTool(const QString& path, QString* error);

    // The argument lists of the conversion and of the cover step, each path one
    // argument.
    static QStringList mp3Arguments(const QString& source, const QString& compressRate,
                                    const QString& output);
    static QStringList flacArguments(const QString& source, const QString& output);
    static QStringList coverArguments(const QString& source, const QString& cover);

private:
    struct Run {
        bool ok = false;
        QString error;
    };
    // What a conversion makes, from the settings of the moment.
    struct Target {
        bool convert = false; // compressTarget is on
        QString type, rate, extension;
        bool operator==(const Target&) const = default;
    };
    // One conversion running (or finished) ahead of the side's copies.
    struct AheadJob {
        QString source;
        Target target;
        QString file;    // the finished conversion, a name of its own in the cache
        QString partial; // what the tool writes until it has ended
        qint64 reserved = 0;
        quint64 runId = 0; // the tool run converting it, with the others of that run
        std::atomic<bool> cancelled{false};
        bool done = false; // under mutex_, as run and stopped
        Run run;
        bool stopped = false; // ended by a stop or because it was no longer named
    };
    using AheadJobs = std::vector<std::shared_ptr<AheadJob>>;
    // A tool run converting one or more of a side's named files, on a thread of
    // its own. A conversion no longer wanted stays in the run while others of
    // it are; its file is removed when the run ends. The run is ended when none
    // of its conversions is wanted.
    struct AheadRun {
        quint64 id = 0;
        AheadJobs jobs;
        bool finished = false; // under mutex_: every job is done or its files are gone
        std::thread thread;
    };

    Target currentTarget() const;
    // Runs the tool and waits; a quit, or `cancelled` answering true, ends it.
    // `listing`, when given, receives the start of the tool's error output, which
    // lists the inputs' streams.
    Run runTool(const QStringList& arguments, const std::function<bool()>& cancelled = {},
                QByteArray* listing = nullptr);
    static QStringList toolArguments(const Target& target, const QString& source, const QString& output);
    // Starts conversions of the side's named sources while the limits allow;
    // mutex_ is held.
    void startAheadLocked(int side, const Target& target);
    // Runs the tool on the source into `partial` and moves a result that is not
    // empty onto `file`; a failure leaves neither.
    Run convertInto(const Target& target, const QString& source, const QString& partial, const QString& file,
                    const std::function<bool()>& cancelled = {});
    void runAhead(AheadRun& run);
    // One tool run over several sources, an output each; true for each output
    // that was made as a run of its own would have made it and moved onto its
    // file.
    std::vector<bool> convertSharedInto(const AheadJobs& jobs, const std::function<bool()>& cancelled);
    static QStringList sharedArguments(const AheadJobs& jobs);
    // The side's tool runs that hold a slot: converting, or ended with a
    // conversion the side has not taken yet; mutex_ is held.
    int runsLocked(int side) const;
    // Joins the threads of runs that have finished; mutex_ is held.
    void reapRunsLocked();
    // Takes this side's conversion of `source` running ahead, after it has
    // ended; those named before it were passed over and are ended too.
    std::shared_ptr<AheadJob> takeAhead(int side, const QString& source, AheadJobs* passedOver);
    // Ends jobs no longer in any list and removes their files.
    void endJobs(const AheadJobs& jobs);
    void removeAheadLocked(std::shared_ptr<AheadJob> job);
    bool quitting() const { return quitting_.load(); }
    core::ConvertedFile fail(const QString& source, const QString& destination, const QString& error) const;
    QString keptFileName(int side, const QString& extension);

    core::AppContext& ctx_;
    platform::UserScripts scripts_;
    std::atomic<bool> quitting_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    quint64 keptCounter_ = 0;
    // Kept files being written now: a release leaves them to the conversion that
    // writes them.
    QSet<QString> keptInProgress_;
    // Per side (index side - 1): the conversions started ahead, in the order
    // named, and the named sources not started yet.
    std::list<std::shared_ptr<AheadJob>> ahead_[2];
    std::list<std::unique_ptr<AheadRun>> runs_;
    quint64 runCounter_ = 0;
    QStringList upcoming_[2];
    int aheadLimit_;
    qint64 aheadSpare_ = defaultAheadSpareBytes;
    qint64 aheadReserved_ = 0; // bytes the running-ahead conversions may still write
};

} // namespace media
