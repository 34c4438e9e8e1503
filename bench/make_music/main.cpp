// Writes N files of random bytes in album folders ("Artist 01/Album 01/01 Track.mp3", ten tracks
// an album, five albums an artist), the workload of the card copy benchmark.
//
// Usage: make_music DIR N SIZE      SIZE: bytes with K or M ("10M"), or a range "4K-40K" from
//                                   which each file's size is drawn.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// Parses a count and a size range, then fills numbered album folders with files from a seeded
// generator, stopping at the first failure. `bytes` turns each end of the range into a byte count
// or -1, and `main` rejects bad values before it creates anything.
qint64 bytes(QString text) {
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit > 1)
        text.chop(1);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // "4K" gives 4096; a bare "K" has no digits left and gives -1.
    return ok && n >= 0 ? n * unit : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_music DIR N SIZE (10M, 4K-40K)\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int n = std::atoi(argv[2]);
    const QStringList range = QString::fromLocal8Bit(argv[3]).split(QLatin1Char('-'));
    // A single size is both first and last part, so low equals high. A leading minus leaves an
    // empty first part, which is refused.
    const qint64 low = bytes(range.constFirst()), high = bytes(range.constLast());
    if (n <= 0 || low < 0 || high < low || range.size() > 2) {
        std::fprintf(stderr, "make_music: bad count or size\n");
        return 2;
    }
    QRandomGenerator random(20240611);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        // Album numbers run on across artists: file 57 is "Artist 01/Album 005/08 Track.mp3".
        const int album = i / 10, artist = album / 5;
        const QString folder = QStringLiteral("%1/Artist %2/Album %3")
                                   .arg(dir)
                                   .arg(artist, 2, 10, QLatin1Char('0'))
                                   .arg(album, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "make_music: cannot make %s\n", qPrintable(folder));
            return 1;
        }
        // The 1 makes the upper bound inclusive.
        const qint64 size = low == high ? low : low + qint64(random.bounded(quint64(high - low + 1)));
        QFile f(QStringLiteral("%1/%2 Track.mp3").arg(folder).arg(i % 10 + 1, 2, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "make_music: cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
        // A size of 0 skips the loop and leaves an empty file.
        for (qint64 left = size; left > 0;) {
            const qint64 chunk = std::min<qint64>(left, block.size());
            // Refilled for every chunk, so no data repeats from block to block. The whole block is
            // filled even when a shorter last chunk is written.
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            if (f.write(block.constData(), chunk) != chunk) {
                std::fprintf(stderr, "make_music: write failed on %s\n", qPrintable(f.fileName()));
                return 1;
            }
            left -= chunk;
        }
        total += size;
    }
    std::printf("files: %d bytes: %lld\n", n, static_cast<long long>(total));
    return 0;
}
