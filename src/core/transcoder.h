#pragma once
// Conversion while copying: every file a sync copies to the player, to a mounted card or over
// MTP, first passes the transcoder, which may convert it (to MP3 or FLAC, by the player's
// settings) and answers which file's bytes to copy and where on the player they go. The copy
// operations live below the media layer, so they see the transcoder through this interface;
// the application supplies the implementation at start-up.

#include <QString>
#include <QStringList>

namespace core {

struct ConvertedFile {
    enum class Status {
        Unchanged, // not converted: the source goes to the destination as given
        Converted, // the converted file goes to the destination with the new extension
        Failed,    // nothing may be copied: the caller reports a failed copy with `error`
    };
    Status status = Status::Unchanged;
    QString file;        // whose bytes to copy (the source, or the converted file)
    QString destination; // the path on the player
    QString error;       // why, when Failed

    bool failed() const { return status == Status::Failed; }
    // The pair the copy operations take: [file to read, path on the player].
    QStringList convertedFilePair() const { return {file, destination}; }
};

// Where the converted file is left. A copy that reads it at once lets the next conversion of
// the same side replace it; a copy that reads it later (an MTP batch run) needs its own file.
enum class ConvertedOutput {
    Shared, // the side's work file, replaced by the side's next conversion
    Kept,   // a file of its own under a unique name, until releaseKeptFiles
};

class Transcoder {
public:
    virtual ~Transcoder() = default;

    // Converts the source when the settings ask for it, on the caller's thread, and returns
    // when the conversion (and for FLAC the artwork step) has ended. Calls for one side must not
    // overlap; the two sides may convert at the same time.
    virtual ConvertedFile convertedFiles(const QString& source, const QString& destination, int side,
                                         ConvertedOutput output = ConvertedOutput::Shared) = 0;

    // Removes every kept file: after an MTP batch run has read them, and at the start of the
    // next sync (for those a crash or a quit left behind).
    virtual void releaseKeptFiles() = 0;

    // Names the sources a side will ask for next, in their order, so that their conversions may
    // run while the current file copies. A call replaces what the side named before; an empty
    // list ends the side's conversions that were not asked for. Answers are unchanged by it:
    // convertedFiles still returns only when the file it names has been converted.
    virtual void convertAhead(int side, const QStringList& sources) {
        (void)side;
        (void)sources;
    }
};

} // namespace core
