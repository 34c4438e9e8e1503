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

#include "core/transcoder.h"
#include "platform/userscripts.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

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

    // The quit: ends a running tool or script and removes what it was writing;
    // later calls fail. A stop of the sync does not end a conversion that has
    // begun (only the FLAC script's wait).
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
    // Runs the tool and waits; a quit ends it.
    Run runTool(const QStringList& arguments);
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
};

} // namespace media
