// Every outlet the program's code sets through the interface port exists in a window and takes
// the words set on it. The pairs are read from the sources themselves, so a call added anywhere
// is checked without touching this test.
#include "app/changeswindow.h"
#include "app/logwindow.h"
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "app/qtwindowhost.h"
#include "app/services.h"
#include "app/settingscontroller.h"
#include "app/settingswindow.h"
#include "app/statusmenucontroller.h"
#include "app/traymenu.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <map>
#include <iostream>
#include <set>

namespace {

// One outlet and word to try, with the place to name in a failure: "file:line" for a scanned call,
// "computed" for an entry of the table below.
struct Use {
    QString outlet;
    QString word;
    QString where;
};

// The arguments of the call whose parenthesis opens at `open`, split at their own commas;
// strings and nested brackets respected.
QStringList argumentsAt(const QString& text, qsizetype open) {
    // For setControl(a, f("x,y")) the result is a and f("x,y"): the comma in the string is passed
    // over, and one inside the inner brackets would be too, since only commas at depth 1 split.
    QStringList parts;
    // The loop starts on the opening parenthesis itself, which raises the depth to 1 before any
    // argument is read.
    int depth = 0;
    bool inString = false;
    qsizetype start = open + 1;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            // An escaped character is stepped over, so \" does not end the string.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
            // Back at 0 the bracket closes the call itself, and the text since the last comma is
            // the final argument.
            if (--depth == 0) {
                parts << text.mid(start, i - start).trimmed();
                return parts;
            }
        } else if (c == QLatin1Char(',') && depth == 1) {
            parts << text.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    // The text ended before the call was closed. With no arguments neither name resolves, so the
    // caller lists the call as computed.
    return {};
}

// A literal, or a name given a literal in the same file; empty when computed.
QString resolve(const QString& arg, const QString& file) {
    // The whole argument has to be one wrapped literal. QStringLiteral("a") + n does not match and
    // ends up as computed.
    static const QRegularExpression literal(
        QString::fromLatin1(R"re(^(?:QStringLiteral|QLatin1String|QString::fromLatin1)\(\s*"([^"]*)"\s*\)$)re"));
    if (const auto m = literal.match(arg); m.hasMatch())
        return m.captured(1);
    // Only a plain identifier goes further, which also lets it be put into the pattern below
    // without escaping.
    static const QRegularExpression name(QString::fromLatin1(R"re(^[A-Za-z_]\w*$)re"));
    if (!name.match(arg).hasMatch())
        return QString();
    // Accepts both kWord[] = "title" and word = QStringLiteral("title"), each giving title.
    const QRegularExpression definition(
        QString::fromLatin1(R"re(\b%1(?:\[\])?\s*=\s*(?:QStringLiteral\(\s*)?"([^"]*)")re").arg(arg));
    if (const auto m = definition.match(file); m.hasMatch())
        return m.captured(1);
    return QString();
}

// Scans the source tree for setControl calls and returns those whose outlet and word can both be
// read from the text. The others are appended to computed, so they can be reported instead of
// being dropped unseen.
std::vector<Use> usesInSources(QStringList* computed) {
    std::vector<Use> uses;
    const QString root = QStringLiteral(QUIVEN_SOURCE_DIR "/src");
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    static const QRegularExpression call(QString::fromLatin1(R"re(\bsetControl\s*\()re"));
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const QString before = text.mid(std::max<qsizetype>(0, match.capturedStart() - 40), 40);
            // Declarations and definitions of the port and of its wrappers are not calls.
            if (before.contains(QLatin1String("void ")) || before.endsWith(QLatin1String("::")))
                continue;
            // The pattern ends with the parenthesis, so the last matched character is where the
            // arguments open.
            const QStringList args = argumentsAt(text, match.capturedEnd() - 1);
            const QString where = QDir(root).relativeFilePath(path) + QLatin1Char(':') +
                                  QString::number(text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1);
            // The library's two-argument wrapper always sets the text.
            const QString word = args.size() == 2 ? QStringLiteral("stringValue") : resolve(args.value(1), text);
            const QString outlet = resolve(args.value(0), text);
            // A pair is usable only if both halves are known; one computed half sends the whole
            // call to the report.
            if (outlet.isEmpty() || word.isEmpty())
                *computed << where + QLatin1String(": ") + args.mid(0, 2).join(QLatin1String(", "));
            else
                uses.push_back({outlet, word, where});
        }
    }
    return uses;
}

// A value of the kind each word takes.
QVariant sampleFor(const QString& word) {
    // The value's type matters as much as the word, for instance a double for doubleValue and a
    // bool for hidden. A new word taken by the port needs an entry here.
    static const std::map<QString, QVariant> samples = {
        {QStringLiteral("stringValue"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("text")},
        {QStringLiteral("title"), QStringLiteral("title")},      {QStringLiteral("windowTitle"), QStringLiteral("title")},
        {QStringLiteral("doubleValue"), 1.0},                    {QStringLiteral("minValue"), 0.0},
        {QStringLiteral("maxValue"), 10.0},                      {QStringLiteral("intValue"), 3},
        {QStringLiteral("value"), 3},                            {QStringLiteral("hidden"), false},
        {QStringLiteral("visible"), true},                       {QStringLiteral("enabled"), true},
        {QStringLiteral("checked"), true},                       {QStringLiteral("image"), QStringLiteral("Clean")},
        {QStringLiteral("imagePath"), QString()},                {QStringLiteral("textColor"), QStringLiteral("red")},
        {QStringLiteral("animating"), true},                     {QStringLiteral("collapsed"), false},
        {QStringLiteral("currentIndex"), 0},                     {QStringLiteral("selectedTag"), 1},
        {QStringLiteral("selectedTitle"), QStringLiteral("x")},  {QStringLiteral("opacity"), 0.5},
        {QStringLiteral("bordered"), true},                      {QStringLiteral("alphaValue"), 0.2},
    };
    // An unknown word still gets a value, a "?" string, so its pair is tried and not skipped.
    const auto it = samples.find(word);
    return it == samples.end() ? QVariant(QStringLiteral("?")) : it->second;
}

// Outlets whose code computes the name: the main window's per-card controls, as the status
// display, the card titles and the drive clean-up name them.
const std::vector<std::pair<const char*, const char*>> kComputedUses = {
    {"statusProgressLeftStorageBar", "doubleValue"},      {"statusProgressRightStorageBar", "doubleValue"},
    {"statusProgressLeftStorageBar", "hidden"},           {"statusProgressRightStorageBar", "hidden"},
    {"statusProgressLeftStorageBar", "minValue"},         {"statusProgressRightStorageBar", "maxValue"},
    {"statusProgressLeftStorageBarText", "stringValue"},  {"statusProgressRightBarText", "stringValue"},
    {"statusProgressLeftStorageDetail", "stringValue"},   {"statusProgressRightStorageDetail", "stringValue"},
    {"statusProgressItunesBarText", "stringValue"},       {"statusProgressAdditionalBarText", "stringValue"},
    {"statusProgressItunesDetail", "stringValue"},        {"statusProgressAdditionalDetail", "stringValue"},
    {"card1TitleField", "stringValue"},                   {"card2TitleField", "stringValue"},
    {"card1TitleField", "textColor"},                     {"card2TitleField", "textColor"},
    {"leftStorageNSBox", "title"},                        {"rightStorageNSBox", "title"},
    {"drive1Button", "image"},                            {"drive2Button", "image"},
    {"batchMTPProgressBar", "maxValue"},                  {"batchMTPProgressBar", "doubleValue"},
};


} // namespace

// Pairs read from the sources and those in the table go through one setControl each, with real
// windows alive. The port reports what it cannot set to the strict handler, and any report made
// during a call fails that pair.
TEST(Outlets, EveryOutletTheCodeNamesExistsAndTakesItsWords) {
    QStringList computed;
    std::vector<Use> uses = usesInSources(&computed);
    // The scan must have found the program's calls, or it checks nothing.
    ASSERT_FALSE(uses.empty());
    for (const auto& [outlet, word] : kComputedUses)
        uses.push_back({QString::fromLatin1(outlet), QString::fromLatin1(word), QStringLiteral("computed")});

    // Locals are destroyed in reverse order, so each object here goes before the ones it was built
    // from; keep that in mind when moving a declaration.
    app::MainWindow main;
    app::LogWindow log;
    app::QtUiPort ui;
    app::QtWindowHost host(&main);
    // The settings window, over the program's services on a home of its own.
    testsupport::TestHome home;
    core::AppContext ctx(home.locations(), core::LaunchValues{}, &ui);
    app::StatusMenuController statusMenu(ctx.board(), host);
    app::TrayMenu tray(statusMenu, {});
    app::Services services(ctx);
    app::SettingsController controller(ctx, services);
    app::SettingsWindow settings(controller);
    QStringList failures;
    // The handler is shared by the whole class and this one writes to a local list, so the
    // previous one has to be put back before the test returns.
    const auto previous = app::QtUiPort::setStrictHandler([&](const QString& f) { failures << f; });
    std::set<std::pair<QString, QString>> seen;
    for (const Use& use : uses) {
        // Many calls set the same pair. Only the first is tried, so a failure names the first
        // place found and not every one.
        if (!seen.insert({use.outlet, use.word}).second)
            continue;
        // The old size is also the index of the first new report, which the message below uses to
        // show its text.
        const qsizetype before = failures.size();
        ui.setControl(use.outlet, use.word, sampleFor(use.word));
        EXPECT_EQ(failures.size(), before) << use.where.toStdString() << ": " << failures.value(before).toStdString();
    }
    app::QtUiPort::setStrictHandler(previous);
    // Printed on success too, so that a call whose name is computed can be noticed and its pair
    // added to the table by hand.
    std::cout << "checked " << seen.size() << " outlet/word pairs; names computed at " << computed.size()
              << " calls (the main window's are listed in this test):\n"
              << computed.join(QLatin1Char('\n')).toStdString() << '\n';
}
