#pragma once
// The one sanitiser through which every name on the player passes before it becomes a database
// key, a stored target path or a playlist entry, and through which a playlist's name passes
// before it becomes a file name. Players accept fewer characters than the library holds; how
// strict to be is the per-player setting `specialcharstriplevel` (1 to 6).
//
// The result must never change for the same text and settings: the library side's keys are
// compared with the paths found on the player at every sync, and a different result makes the
// sync treat a file as another one.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace core {
class Settings;
}

namespace library {

// The four settings the sanitiser reads at every call.
struct SanitiserSettings {
    qint64 level = 4;                         // `specialcharstriplevel`
    QString slashMode = QStringLiteral("\\"); // the playlist path separator
    QString pathPartOfDriveName;              // the base under which volumes are mounted
    qint64 mostWarpInFilenames = 40;          // level 6: share of "?" above which a part is renamed

    static SanitiserSettings from(const core::Settings& settings);
};

struct SanitiserFlags {
    bool stripSlash = false;
    bool stripBackSlash = false;
    bool stripSpace = false;
    bool stripDot = false;
    bool stripApostrophe = false;
    bool ignoreFileSystem = false;
};

// The player's drives, which give the card roots (each side's `dapMountedDrive:`).
class SanitiserCardRoots {
public:
    virtual ~SanitiserCardRoots() = default;
    virtual QStringList cardRoots() = 0;
};

// No drives attached: the player side is not set up yet, so there are no roots to keep.
class NoSanitiserCardRoots final : public SanitiserCardRoots {
public:
    QStringList cardRoots() override { return {}; }
};

class NameSanitiser {
public:
    // The card roots name the part of a path that is never changed: the volume or storage the
    // file lies on exists under that exact name. They are made from the settings, so they are
    // asked again, with the settings the sanitiser reads, only once a setting has changed: a scan
    // sanitises every row it enters. No roots (drives not attached) are asked again at each call.
    explicit NameSanitiser(const core::Settings& settings);

    // The drives are built after the side databases that sanitise through this: attached once
    // they exist and detached before they go (main thread, no sanitising under way).
    void attachCardRoots(SanitiserCardRoots& roots) { cardRoots_.store(&roots); }
    void detachCardRoots() { cardRoots_.store(&noCardRoots_); }

    QString stripSpecialCharacters(const QString& text, bool stripSlash, bool stripBackSlash, bool stripSpace,
                                   bool stripDot, bool stripApostrophe, bool ignoreFileSystem) const;
    // The path form used for keys, target paths and playlist entries. The flag is not read.
    QString stripSpecialCharacters(const QString& text, bool minusFileSystemSlashes) const;
    QString stripSpecialCharacters(const QString& text) const;
    // The file name of a playlist: no separators, dots or apostrophes, trimmed at both ends.
    QString playlistFileName(const QString& playlistName) const;

    // The rule itself, with its settings and the card roots given.
    static QString sanitise(const QString& text, const SanitiserFlags& flags,
                            const SanitiserSettings& settings, const QStringList& cardRoots);

    // The white space (space separators and tab) at the start removed; the end is kept.
    static QString stringByTrimmingLeadingAndTrailingWhitespace(const QString& text);
    // Only the ASCII letters a-z and A-Z, in order.
    static QString removeSpecialCharactersFromString(const QString& text);

    // Where a path's protected part ends: the text up to and including the "/" after a card root
    // it starts with, or else after the volume name that follows `pathPartOfDriveName`; 0 when
    // there is none.
    static qsizetype protectedPrefixLength(const QString& text, const QString& pathPartOfDriveName,
                                           const QStringList& cardRoots);

private:
    struct Inputs {
        SanitiserSettings settings;
        QStringList cardRoots;
    };
    // The settings and card roots under the settings as they are now.
    Inputs inputs() const;

    const core::Settings& settings_;
    NoSanitiserCardRoots noCardRoots_;
    std::atomic<SanitiserCardRoots*> cardRoots_{&noCardRoots_};
    mutable std::mutex inputsMutex_;
    mutable std::optional<std::pair<quint64, Inputs>> inputs_; // by the settings' revision
};

// Whether a path lies under a card root: it starts with the root and a "/", and none of the
// components after it is "." or "..".
bool isUnderCardRoot(const QString& path, const QString& cardRoot);

// Whether a card root names a place at all: not empty, not one of the texts that stand for a
// missing card ("ERROR", "_undefined_error_no_mtp_name", a root ending in "ERROR"), and not the
// bare mount base of a side without a volume name (a root ending in "/").
bool isUsableCardRoot(const QString& cardRoot);

} // namespace library
