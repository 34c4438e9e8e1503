/*
 * Builds an HTML page of the moves, removals and copies marked in both sides' `items` tables,
 * writes it to the caches folder and has it opened as a web page. The work runs on a serial queue
 * of its own: showChangesToBeMade queues build, which gets the text from page, itself put together
 * from one section per side and kind, and then posts the opening to the main thread. A quit flag
 * shared with that queue cuts a running build short.
 */
#include "sync/changereport.h"

#include "core/appcontext.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/pageopener.h"
#include "core/sidedatabases.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/safefile.h"
#include "player/drivenames.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace syncengine {

namespace {

const QString kGap = QStringLiteral("\n\n\n");
const QString kRowStart = QStringLiteral("<TR><TD><FONT FACE=\"ARIAL\" SIZE=\"2\">");
const QString kNoneRow = QStringLiteral("<TR><TD><FONT FACE=\"ARIAL\" SIZE=\"2\">None</FONT></TD></TR>\n");
const QString kLogoResource = QStringLiteral(":/quiven/LogoInApp.png");

// Only the card's name is escaped here; the other texts go in as given, so callers must pass ones
// already fit for HTML. The end text has to close the cell and the row, and may add a line break.
QString head(const char* color, const QString& words, const QString& card, const char* end) {
    return QStringLiteral("<TR><TD ALIGN=\"CENTER\" BGCOLOR=\"") + QLatin1String(color) +
           QStringLiteral("\"><FONT FACE=\"ARIAL\" SIZE=\"4\">") + words + ChangeReport::escaped(card) +
           QStringLiteral("</FONT>") + QLatin1String(end);
}

// One size as its text; a negative size in a damaged row shows as nothing copied.
QString sizeText(qint64 bytes) {
    return core::sizeAsString(static_cast<quint64>(std::max<qint64>(bytes, 0)));
}

} // namespace

ChangeReport::ChangeReport(core::AppContext& ctx, core::SideDatabases& databases, player::DriveNames& names,
                           std::function<QString()> dateText)
    : ctx_(ctx), databases_(databases), names_(names), dateText_(std::move(dateText)),
      queue_(std::make_unique<platform::SerialQueue>(QStringLiteral("com.kel-vor.Quiven.report"))) {
    // The default reads the clock when a page is built, not now, so each report carries its own
    // time.
    if (!dateText_)
        dateText_ = [] { return mediumDateTimeText(QDateTime::currentDateTime()); };
}

// The queue's work uses this object directly, so it must end before the members go. Resetting
// alive_ then makes a page opening still waiting on the main thread do nothing.
ChangeReport::~ChangeReport() {
    shutDown();
    alive_.reset();
}

QString ChangeReport::reportPath() const {
    return ctx_.locations().caches() + QLatin1Char('/') + QLatin1String(reportName);
}

void ChangeReport::showChangesToBeMade() {
    queue_->async([this] { build(); });
}

// Does not wait. The flag makes queued builds return at their start and a running one stop at its
// next row or before it writes the page; the queue then takes no further builds.
void ChangeReport::quit() {
    quitting_.store(true);
    queue_->refuseNewWork();
}

void ChangeReport::shutDown() {
    quit();
    // Runs what is queued (each returns at once now) and waits for the report being built.
    queue_->stop();
}

// Goes through the text once, character by character, so an ampersand it has just written is not
// escaped again: R&B becomes R&amp;B.
QString ChangeReport::escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An empty locale or time zone means ICU's default one. ICU gives a null format when it cannot
// make one, and Qt's own text form is then used.
QString ChangeReport::mediumDateTimeText(const QDateTime& when, const QString& locale,
                                         const QString& timeZone) {
    const icu::Locale loc =
        locale.isEmpty() ? icu::Locale::getDefault() : icu::Locale(locale.toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, loc));
    if (!format)
        return when.toString(Qt::TextDate);
    if (!timeZone.isEmpty())
        format->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.toStdString())));
    icu::UnicodeString out;
    // ICU counts time in milliseconds since 1970 UTC, as Qt does here. The buffer need not end in
    // a null, hence the explicit length below, and QString copies the characters before the ICU
    // string goes.
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

void ChangeReport::build() {
    if (quitting_.load())
        return;
    const QString folder = ctx_.locations().caches();
    // A missing folder or logo does not end the build; only a failed write of the page itself
    // does, since there would be nothing to open.
    if (!QDir().mkpath(folder))
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Unable to create a directory: %{public}@"), folder);
    QFile logo(kLogoResource);
    if (logo.open(QIODevice::ReadOnly)) {
        const QString png = folder + QLatin1Char('/') + QLatin1String(logoName);
        QString error;
        if (!platform::writeFileAtomically(png, logo.readAll(), &error))
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Unable to write %{public}@: %{public}@"), png, error);
    }

    const QByteArray bytes = page().toUtf8();
    // Tested again because a quit during page leaves its sections cut short, and such a page must
    // not replace the report on disk.
    if (quitting_.load())
        return;
    const QString path = reportPath();
    QString error;
    if (!platform::writeFileAtomically(path, bytes, &error)) {
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("Unable to write the change report %@: %@"), path,
                          error);
        return;
    }
    // QUrl escapes "#", "%" and the like; "file://" + path would cut the path at a "#".
    const QString address = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // This object may be gone by the time the main thread gets here, so the weak token is tested
    // before ctx_ is touched.
    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), address] {
        if (!alive.expired())
            core::openWebPage(ctx_.ui(), address);
    });
}

QString ChangeReport::page() {
    const bool neverDelete = ctx_.settings().get(core::keys::NeverDeleteFiles);
    QString out;
    out += QStringLiteral("<HTML><HEAD><META charset=\"UTF-8\"><TITLE>Quiven Changes</TITLE></HEAD>");
    out += QStringLiteral("<BODY><CENTER>");
    out += QStringLiteral("<IMG SRC=\"Quiven.png\"><BR>");
    out += QStringLiteral("<FONT FACE=\"ARIAL\" SIZE=\"5\">Quiven</FONT>");
    out += QStringLiteral("<P>");
    out += QStringLiteral("<FONT FACE=\"ARIAL\">Changes to be made on<BR>");
    out += escaped(dateText_());
    out += QStringLiteral("</FONT><P>\n");
    out += QStringLiteral("<TABLE BORDER=\"1\">");
    out += kGap;

    section(out, 1, Section::Moves);
    out += kGap;
    section(out, 2, Section::Moves);
    // With deletes switched off in the settings, neither removal section is read or given a head;
    // a single "None" row stands for both cards.
    if (!neverDelete) {
        section(out, 1, Section::Removals);
        out += kGap;
        section(out, 2, Section::Removals);
    } else {
        out += kNoneRow;
    }
    out += kGap;
    section(out, 1, Section::Copies);
    section(out, 2, Section::Copies);
    out += QStringLiteral("</TABLE></CENTER></BODY></HTML>");
    return out;
}

// One section of one side: its head, its rows, and the "None" row where it has none. The rows are
// read in one unit of work on the side's database. A side whose database was never opened has no
// rows; its moves then end without a "None" row, as its statements do not run.
void ChangeReport::section(QString& out, int side, Section kind) {
    const QString card = names_.dapMountedShortDrive(side);
    const QString root = names_.dapMountedDrive(side);
    // Shortens a path for the reader: with the root /Volumes/CARD, /Volumes/CARD/Music/a.flac
    // shows as /Music/a.flac. Case is ignored, and an empty root leaves the text as it is.
    auto withoutRoot = [&root](QString text) {
        if (!root.isEmpty())
            text.remove(root, Qt::CaseInsensitive);
        return text;
    };
    // Tested for each row, so a long list ends early on a quit or a stopped sync.
    auto stopped = [this] { return quitting_.load() || ctx_.syncState().mustStop(); };
    const bool left = side == 1;

    QString sql;
    platform::SqlArgs args;
    if (kind == Section::Moves) {
        out += head("#3333FF", QStringLiteral("Files to be moved or renamed on "), card, "</TD></TR>");
        sql = QStringLiteral("select UUID,moveSource, OSXOSize,filePath from `items` where MustMove = 1 and "
                             "filePath like ?");
    } else if (kind == Section::Removals) {
        out += head("#FF3333", QStringLiteral("Files to be removed from "), card,
                    left ? "</TD></TR>" : "</TD></TR>\n");
        sql = QStringLiteral("select filePath  from `items` where MustDelete = 1");
    } else {
        out += head("#33FF33", QStringLiteral("Files to be copied to "), card, "</TD></TR>");
        sql =
            QStringLiteral("select UUID,sourceFile, OSXOSize,filePath from `items` where MustUpdate = 1 and "
                           "filePath like ?");
    }
    // The removals query has no placeholder, so it must get no argument. For the others an empty
    // root gives two percent signs, a pattern that every non-null path matches.
    if (kind != Section::Removals)
        args.push_back(QStringLiteral("%") + root + QStringLiteral("%"));

    qint64 n = 0;
    QString rows;
    // Opened sides only: work refused by a closed side would count as a failed write of it.
    if (databases_.isOpen(side)) {
        // The block fills n and rows by reference and both are read right after the call, so the
        // work must be finished when inDatabase returns.
        databases_.inDatabase(side, [&](platform::SqliteConnection& db) {
            platform::SqliteResult r = db.executeQuery(sql, args);
            while (r.next()) {
                if (stopped())
                    break;
                ++n;
                if (kind == Section::Moves) {
                    // Each path is escaped on its own because the line break tag between them must
                    // reach the page as markup.
                    const QString moved = escaped(withoutRoot(r.text(1))) + QStringLiteral("<BR>---> ") +
                                          escaped(withoutRoot(r.text(3)));
                    rows +=
                        kRowStart +
                        platform::fmt(QStringLiteral("%04ld %@ (%@)"), n, moved, sizeText(r.longLongInt(2))) +
                        QStringLiteral("\n</FONT></TD></TR>\n");
                } else if (kind == Section::Removals && left) {
                    // The number goes in front first: 7 becomes 0007, while 12345 is printed in
                    // full. The root is then taken out, and the text is escaped last.
                    const QString text = withoutRoot(platform::fmt(QStringLiteral("%04ld %@"), n, r.text(0)));
                    rows += kRowStart + escaped(text) +
                            QStringLiteral(" will be deleted from the left card ") +
                            QStringLiteral("</FONT></TD></TR>");
                } else if (kind == Section::Removals) {
                    const QString text = escaped(withoutRoot(r.text(0))) +
                                         QStringLiteral(" will be deleted from the right card");
                    rows += kRowStart + platform::fmt(QStringLiteral("%04ld %@"), n, text) +
                            QStringLiteral("</FONT></TD></TR>\n");
                } else {
                    const QString text = escaped(withoutRoot(r.text(3))) +
                                         (left ? QStringLiteral(" will be copied to the left card    ")
                                               : QStringLiteral(" will be copied to the right card   "));
                    rows +=
                        kRowStart +
                        platform::fmt(QStringLiteral("%04ld %@ (%@)"), n, text, sizeText(r.longLongInt(2))) +
                        QStringLiteral("\n</FONT></TD></TR>\n");
                }
            }
            r.close();
            if (kind == Section::Moves && n == 0)
                rows += kNoneRow;
        });
    }
    out += rows;
    // The removals of card 2 and the copies get their "None" row whether or not the side was read.
    if (n == 0 && ((kind == Section::Removals && !left) || kind == Section::Copies))
        out += kNoneRow;
}

} // namespace syncengine
