#pragma once
// An MTP player's copies and deletes one file at a time, as the card loops ask for them: the MTP
// transfers carry them out, tests record them instead.

#include <QString>

namespace player::mtp {

// What became of one copy or delete. The sync counts and marks only Done and Recorded.
enum class MtpTransferOutcome {
    Done,     // the client carried it out (reply Ok)
    Recorded, // appended to the batch file; the batch run carries it out
    Failed,   // the runner did not get it done, or the batch file could not be written
    Refused,  // a delete the player answered: no such file there, or it would not remove it
    Skipped,  // nothing was tried: no storage of that name, or a path that cannot be sent
    Stopped,  // the sync's stop request ended it, or came before it was sent: no error of its own
    Gone,     // the player, or its storage, was no longer there
};

class MtpFileTransfers {
public:
    virtual ~MtpFileTransfers() = default;
    // source: a local file; destination: the player path of the file to write; side 1 or 2.
    virtual MtpTransferOutcome copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                                    int side) = 0;
    // path: the player path of the file to remove.
    virtual MtpTransferOutcome deleteFileUsingMTPFrom(const QString& path, int side) = 0;
};

} // namespace player::mtp
