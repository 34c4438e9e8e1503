// One whole sync of a library onto mounted cards, as the program runs it.
//
// Usage: sync_once LIBRARY.xml WORK CARD1 [CARD2] [key=value ...]
//   LIBRARY.xml  a library file (bench/make_library writes one; --all-music gives a synced playlist)
//   WORK         the folder for the program's home, support and cache folders
//   CARD1 CARD2  mount points of the cards, in one folder of volumes (as /media/USER/CARD1)
//   key=value    settings beyond the defaults (a number, true/false, or text)
// Every question is answered with its default button. Prints the change totals, `errors: N`,
// "not a successful sync" when the program did not count it one, and, last, `seconds: S` (from
// the GO press to the end of the sync). Exits 0 only for a successful sync without errors.

#include "../support/wholesync.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList cards, pairs;
    for (const QString& a : args.mid(2)) {
        if (a.contains(QLatin1Char('=')))
            pairs << a;
        else
            cards << QFileInfo(a).absoluteFilePath();
    }
    if (args.size() < 3 || cards.isEmpty() || cards.size() > 2) {
        std::fprintf(stderr, "usage: sync_once LIBRARY.xml WORK CARD1 [CARD2] [key=value ...]\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(1)).absoluteFilePath();
    QDir().mkpath(work);
    bench::WholeSyncBench sync(work, cards);
    for (const QString& pair : pairs)
        if (!sync.applySetting(pair))
            return 2;
    if (!sync.load(QFileInfo(args.at(0)).absoluteFilePath()))
        return 1;
    const bench::SyncRun r = sync.run();
    if (!r.started || !r.ended) {
        std::fprintf(stderr, r.started ? "the sync did not end\n" : "the sync did not start\n");
        return 1;
    }
    bench::WholeSyncBench::printTotals(r);
    std::printf("seconds: %.3f\n", r.seconds);
    return r.errors == 0 && r.succeeded ? 0 : 1;
}
