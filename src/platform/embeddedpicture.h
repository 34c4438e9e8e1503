#pragma once
// The picture a music file carries as its cover, read with the system's ffmpeg. On Linux no
// library service keeps pictures of the tracks for us to ask for, so the track's own picture
// stands in for the library's picture of it. ffmpeg is a dependency of the program; the user's
// own tools in the scripts folder play no part here.

#include <QByteArray>
#include <QString>

namespace platform {

// The first picture embedded in the file as stored there (JPEG, PNG, ...), or nothing when the
// file has none, is not a file ffmpeg reads, the path is not absolute, or ffmpeg is missing.
// Runs ffmpeg on the caller's thread and waits for it, at most embeddedPictureTimeoutMs.
QByteArray embeddedPicture(const QString& filePath);

// Reading a local file's picture takes moments; a tool still running after this is ended.
constexpr int embeddedPictureTimeoutMs = 30000;

} // namespace platform
