#include "library/namesanitiser.h"

#include "core/helpers.h"
#include "core/settings.h"
#include "platform/foundationtext.h"

namespace library {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// Where the two units `a` `b` first stand together from `from` on, or -1. Every row of a scan
// asks this a few times of its path, which a plain loop answers fastest.
qsizetype indexOfPair(QStringView text, char16_t a, char16_t b, qsizetype from = 0) {
    const QChar* units = text.data();
    for (qsizetype i = qMax<qsizetype>(from, 0); i + 1 < text.size(); ++i)
        if (units[i].unicode() == a && units[i + 1].unicode() == b)
            return i;
    return -1;
}

// Units the levels replace by "?". Level 2: the controls and U+0021-U+002C (not the space),
// U+003A-U+0040 and U+005B-U+0060. Level 5 also everything above U+007A.
bool inLevel2Set(char16_t u) {
    return (u < 0x2D && u != 0x20) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60);
}
bool inLevel5Set(char16_t u) {
    return inLevel2Set(u) || u > 0x7A;
}

void replaceSet(QString& text, bool (*inSet)(char16_t), QChar by = QLatin1Char('?')) {
    // A text without such units is left shared, not copied.
    const QChar* units = text.constData();
    qsizetype i = 0;
    while (i < text.size() && !inSet(units[i].unicode()))
        ++i;
    if (i == text.size())
        return;
    QChar* d = text.data();
    for (; i < text.size(); ++i)
        if (inSet(d[i].unicode()))
            d[i] = by;
}

// Level 6: a part whose share of "?" exceeds the limit gets a short name with a digest of its
// original, so that names made mostly of characters without an ASCII form stay apart.
void shortNames(const QString& input, QString& body, qsizetype prefix, qint64 limit) {
    const QStringList in = input.split(QLatin1Char('/'));
    if (in.size() <= 3)
        return;
    const QStringList processed = (input.left(prefix) + body).split(QLatin1Char('/'));
    if (processed.size() < 3)
        return;
    auto percentage = [](const QString& part, const QString& original) -> qint64 {
        const qint64 marks = part.count(QLatin1Char('?'));
        if (marks == 0 || original.isEmpty())
            return 0;
        return marks * 100 / original.size();
    };
    for (int k = 1; k <= 3; ++k) {
        const QString& original = in.at(in.size() - k);
        const QString& part = processed.at(processed.size() - k);
        if (percentage(part, original) <= limit)
            continue;
        QString plain = part;
        plain.remove(QLatin1Char('?'));
        QString renamed;
        if (k == 1) {
            renamed = platform::stringByDeletingPathExtension(plain) + QLatin1Char(' ') +
                      core::MD5ShortString(original) + QLatin1Char('.') + platform::pathExtension(plain);
        } else {
            renamed = plain + QLatin1Char(' ') + core::MD5ShortString(original);
        }
        if (!part.isEmpty())
            body.replace(part, renamed);
    }
}

// Units a card's file system refuses in a name, whatever the strip level lets through: the
// controls and \ : * " < > | ("/" separates the parts of a path, and "?" never stays).
bool refusedByCards(char16_t u) {
    return u < 0x20 || u == '\\' || u == ':' || u == '*' || u == '"' || u == '<' || u == '>' || u == '|';
}

// A file name left with nothing before its extension (".Mp3", from a name of emoji alone) would
// be a hidden file on the card, and every such track the same one: it gets the stand-in in front.
void visibleFileName(QString& path, qsizetype prefixLength) {
    const qsizetype start = qMax(path.lastIndexOf(QLatin1Char('/')) + 1, prefixLength);
    const QStringView name = QStringView(path).mid(start);
    if (name.size() > 1 && name.startsWith(QLatin1Char('.')) && name.lastIndexOf(QLatin1Char('.')) == 0)
        path.insert(start, kUnknown);
}

// A "." or ".." component would name the folder itself or the one above: every such component
// of a path becomes "Unknown", so a name can never lead outside the card.
void replaceDotComponents(QString& body) {
    if (!body.startsWith(QLatin1Char('.')) && indexOfPair(body, '/', '.') < 0)
        return;
    QStringList parts = body.split(QLatin1Char('/'));
    bool changed = false;
    for (QString& p : parts) {
        if (p == QLatin1String(".") || p == QLatin1String("..")) {
            p = kUnknown;
            changed = true;
        }
    }
    if (changed)
        body = parts.join(QLatin1Char('/'));
}

} // namespace

SanitiserSettings SanitiserSettings::from(const core::Settings& settings) {
    SanitiserSettings s;
    const QVariant level = settings.value(core::keys::Specialcharstriplevel);
    if (level.isValid())
        s.level = level.toLongLong();
    const QString slash = settings.get(core::keys::SlashMode);
    s.slashMode = slash.isEmpty() ? QStringLiteral("\\") : slash;
    s.pathPartOfDriveName = settings.get(core::keys::PathPartOfDriveName);
    const QVariant warp = settings.value(core::keys::MostWarpInFilenames);
    if (warp.isValid())
        s.mostWarpInFilenames = warp.toLongLong();
    return s;
}

NameSanitiser::NameSanitiser(const core::Settings& settings) : settings_(settings) {}

qsizetype NameSanitiser::protectedPrefixLength(const QString& text, const QString& pathPartOfDriveName,
                                               const QStringList& cardRoots) {
    qsizetype best = 0;
    for (const QString& root : cardRoots) {
        if (!isUsableCardRoot(root))
            continue;
        if (text.size() > root.size() && text.startsWith(root) && text.at(root.size()) == QLatin1Char('/'))
            best = qMax(best, root.size() + 1);
    }
    if (best > 0 || pathPartOfDriveName.isEmpty())
        return best;
    const qsizetype at = text.indexOf(pathPartOfDriveName);
    if (at < 0)
        return 0;
    // The volume name follows the base; the prefix ends with the "/" after it.
    qsizetype from = at + pathPartOfDriveName.size();
    if (!pathPartOfDriveName.endsWith(QLatin1Char('/')))
        ++from;
    const qsizetype slash = text.indexOf(QLatin1Char('/'), from);
    return slash < 0 ? 0 : slash + 1;
}

QString NameSanitiser::sanitise(const QString& text, const SanitiserFlags& f, const SanitiserSettings& s,
                                const QStringList& cardRoots) {
    const qsizetype prefixLength =
        f.ignoreFileSystem ? protectedPrefixLength(text, s.pathPartOfDriveName, cardRoots) : 0;
    const QString prefix = text.left(prefixLength);
    QString body = text.mid(prefixLength);
    // Leading white space is trimmed from the start of the whole text, which is the start of the
    // body unless the text starts with a protected root.
    auto trimStart = [&] {
        if (prefixLength == 0)
            body = platform::trimmingLeadingWhitespace(body);
    };

    // An unknown level changes nothing, which keeps distinct names distinct.
    const qint64 level = s.level;
    switch (level) {
    case 2:
        replaceSet(body, inLevel2Set);
        trimStart();
        break;
    case 3:
        body = platform::lossyASCII(body);
        trimStart();
        break;
    case 4:
        body = platform::lossyASCII(body);
        replaceSet(body, inLevel2Set);
        trimStart();
        break;
    case 5:
        body = platform::lossyASCII(body);
        replaceSet(body, inLevel5Set);
        break;
    case 6:
        body = platform::lossyASCII(body);
        replaceSet(body, inLevel5Set);
        shortNames(text, body, prefixLength, s.mostWarpInFilenames);
        trimStart();
        break;
    default:
        break;
    }

    const QString backslash = QStringLiteral("\\");
    if (f.stripBackSlash && !(s.slashMode == backslash && f.ignoreFileSystem))
        body.remove(QLatin1Char('\\'));
    if (f.stripSlash && !(s.slashMode == QLatin1String("/") && f.ignoreFileSystem))
        body.remove(QLatin1Char('/'));
    if (f.stripDot && !f.ignoreFileSystem)
        body.remove(QLatin1Char('.'));
    if (f.stripApostrophe && !f.ignoreFileSystem)
        body.remove(QLatin1Char('\''));
    if (f.stripSpace)
        body.remove(QLatin1Char(' '));

    // Every row of a scan passes here: each step below looks before it copies.
    if (level >= 2 && level <= 5 && indexOfPair(body, ' ', ' ') >= 0)
        body.replace(QStringLiteral("  "), QStringLiteral(" "));
    body.remove(QLatin1Char('?'));
    // Such a name could never reach a card: the copy would fail at every sync.
    replaceSet(body, refusedByCards, QLatin1Char('_'));

    // " /" becomes "/" unless it ends the text.
    for (qsizetype i = indexOfPair(body, ' ', '/'); i >= 0; i = indexOfPair(body, ' ', '/', i)) {
        if (i + 2 == body.size())
            break;
        body.remove(i, 1);
    }

    // "//" becomes "/Unknown/", so an empty artist, album or folder name becomes the folder
    // "Unknown"; so do several in a row ("///" from an artist and an album that both came to
    // nothing). The search starts at the prefix's own last "/", so an empty first folder after
    // the root is caught too while the root itself stays as it is.
    QString joined = prefix + body;
    const qsizetype searchFrom = prefixLength > 0 ? prefixLength - 1 : 0;
    if (indexOfPair(joined, '/', '/', searchFrom) >= 0) {
        QString tail = joined.mid(searchFrom);
        while (tail.contains(QStringLiteral("//")))
            tail.replace(QStringLiteral("//"), QStringLiteral("/Unknown/"));
        joined = joined.left(searchFrom) + tail;
    }

    if (f.ignoreFileSystem) {
        visibleFileName(joined, prefixLength);
        const QStringView rest = QStringView(joined).mid(prefixLength);
        if (rest.startsWith(QLatin1Char('.')) || indexOfPair(rest, '/', '.') >= 0) {
            QString changed = rest.toString();
            replaceDotComponents(changed);
            joined = joined.left(prefixLength) + changed;
        }
    }
    return joined;
}

QString NameSanitiser::stripSpecialCharacters(const QString& text, bool stripSlash, bool stripBackSlash,
                                              bool stripSpace, bool stripDot, bool stripApostrophe,
                                              bool ignoreFileSystem) const {
    const SanitiserFlags flags{stripSlash, stripBackSlash,  stripSpace,
                               stripDot,   stripApostrophe, ignoreFileSystem};
    const Inputs in = inputs();
    return sanitise(text, flags, in.settings, in.cardRoots);
}

NameSanitiser::Inputs NameSanitiser::inputs() const {
    // The revision is taken before the values: what is read is then at least as new as the
    // revision it is kept under, and a change meanwhile only makes the next call read again.
    const quint64 revision = settings_.revision();
    {
        std::lock_guard lock(inputsMutex_);
        if (inputs_ && inputs_->first == revision)
            return inputs_->second;
    }
    Inputs in{SanitiserSettings::from(settings_), cardRoots_.load()->cardRoots()};
    // No roots means the player side is not set up yet: asked again.
    if (!in.cardRoots.isEmpty()) {
        std::lock_guard lock(inputsMutex_);
        inputs_.emplace(revision, in);
    }
    return in;
}

QString NameSanitiser::stripSpecialCharacters(const QString& text, bool minusFileSystemSlashes) const {
    Q_UNUSED(minusFileSystemSlashes);
    return stripSpecialCharacters(text, false, false, false, false, true, true);
}

QString NameSanitiser::stripSpecialCharacters(const QString& text) const {
    return stripSpecialCharacters(text, false, false, false, false, true, false);
}

QString NameSanitiser::playlistFileName(const QString& playlistName) const {
    const QString name = platform::trimmingWhitespace(
        stripSpecialCharacters(playlistName, true, true, false, true, true, false));
    // Nothing left (a name of emoji alone) would make a hidden ".m3u".
    return name.isEmpty() && !playlistName.isEmpty() ? kUnknown : name;
}

QString NameSanitiser::stringByTrimmingLeadingAndTrailingWhitespace(const QString& text) {
    return platform::trimmingLeadingWhitespace(text);
}

QString NameSanitiser::removeSpecialCharactersFromString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            out += c;
    }
    return out;
}

bool isUnderCardRoot(const QString& path, const QString& cardRoot) {
    if (!isUsableCardRoot(cardRoot) || path.size() <= cardRoot.size() + 1 || !path.startsWith(cardRoot) ||
        path.at(cardRoot.size()) != QLatin1Char('/'))
        return false;
    // Every row of a scan comes here: the parts are looked at in place.
    const QStringView rest = QStringView(path).mid(cardRoot.size() + 1);
    for (QStringView p : rest.tokenize(QLatin1Char('/')))
        if (p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    return true;
}

bool isUsableCardRoot(const QString& cardRoot) {
    if (cardRoot.isEmpty() || cardRoot.endsWith(QLatin1Char('/')))
        return false;
    return cardRoot != QLatin1String("ERROR") && !cardRoot.endsWith(QLatin1String("/ERROR")) &&
           cardRoot != QLatin1String("_undefined_error_no_mtp_name");
}

} // namespace library
